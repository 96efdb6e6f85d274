/*
 * The four ways zel-status reports the identities it joined: a line each
 * for people, one JSON document, Prometheus's text exposition, and the
 * monitoring-plugin line. Each writes to standard output.
 */
#ifndef ZELSTATUS_REPORT_H
#define ZELSTATUS_REPORT_H

#include <string>
#include <vector>

#include "status.h"

void printLines(const std::vector<zsIdentity> &ids, long long now);
void printJson(const zsStoreView &view, const std::vector<zsIdentity> &ids, long long now);
void printPrometheus(const zsStoreView &view, const std::vector<zsIdentity> &ids);

/* The plugin's thresholds: fewer whole days left than WARN (CRIT) is a
 * warning (critical). */
struct zsThresholds {
	long long warn, crit;
};
/* Prints the plugin line for IDS and returns its status (0 to 3). */
int printNagios(const std::vector<zsIdentity> &ids, const zsThresholds &t, long long now);
/* The line and status 3 for an error WHY. */
int printNagiosUnknown(const std::string &why);

/* S with its control bytes, '"' and '\\' escaped, in double quotes. */
std::string quotedText(const std::string &s);

#endif
