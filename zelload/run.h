/*
 * One run of zel-load as its steps share it: the options, the programs it
 * runs, what each child is given, and what the steps found. main fills it
 * in; the rehearsal (rehearsal.h), the loaders' runs (loader.h) and the
 * real load (realload.h) read it and add their findings.
 */
#ifndef ZELLOAD_RUN_H
#define ZELLOAD_RUN_H

#include <string>
#include <vector>

#include "child.h"
#include "options.h"
#include "secret.h"
#include "tlsprobe.h"

/* chainpush, privpush and zelemu, beside zel-load. */
struct zlPrograms {
	std::string chainpush;
	std::string privpush;
	std::string zelemu;
};

struct zlRun {
	zlOptions opt;
	zlPrograms prog;
	std::string identity; /* "-R REALM -U USER", as the lines show it */
	std::string target;   /* where the real load goes: /dev/zel or the spool */
	int stateFd;
	const zlSecret *tokenPassword;
	const zlSecret *storePassword;
	std::string rehearsalSpool; /* the private spool, once the rehearsal made it */
	std::string verdict;  /* zelemu show's, for the load record */
	std::string chainOut; /* the real chainpush's and privpush's output */
	std::string keyOut;
	zlTrust trust;
	zlChildSetup chainSetup;
	zlChildSetup keySetup;
	zlChildSetup plainSetup;
};

/* A signal caught so far ends the run here, with its failure line. */
void stopIfSignalled();

/* A vector of words for exec; the strings stay the caller's and alive. */
std::vector<char *> words(const std::vector<const char *> &w);

/* The reason a child gives for its failure: its last line, or its status. */
std::string childReason(const zlFinished &f);

#endif
