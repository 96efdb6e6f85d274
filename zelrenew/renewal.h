/*
 * What the files of zel-renew share: the renewal this run does, its two
 * passwords, and the failure path, which puts back what the renewal
 * changed before the line and the exit.
 */
#ifndef ZELRENEW_RENEWAL_H
#define ZELRENEW_RENEWAL_H

#include <string>

#include <passphrase.h>

#include "config.h"
#include "journal.h"
#include "newpair.h"

/* The PATH every program we run gets. */
extern const char kPath[];

struct Secret {
	bool set = false;
	char text[PASSPHRASE_MAX + 2] = {0};
};

/* The two passwords, read by the checks; wiped by wipeSecrets(), which
 * every exit through lib/fail runs. */
extern Secret tokenPassword, storePassword;
void wipeSecrets();

/* Everything a step needs, and what the failure path must put back. */
struct Renewal {
	rnConfig conf;
	std::string confPath;
	std::string lineage, name, where;
	std::string user, realm;
	std::string zelLoad, kvadm;
	std::string keyFile, chainFile; /* real paths of the lineage's files */
	std::string store, nssDir, hsmConf, tokenDir, stateDir;
	int statefd = -1;
	int lockfd = -1;
	bool journal = false;  /* journal/ID is written */
	bool changing = false; /* the real token or store may have changed */
	bool loading = false;  /* the real load began */
	rnJournal j;
	rnNewPair pair;
};

/* The one renewal of this run. */
extern Renewal R;

/* The one failure line, the passwords wiped, status 1. */
[[noreturn]] void quit(const std::string &line);

/* WHAT, after the lineage and identity once they are known. */
std::string prefixed(const std::string &what);

/* A failure once the journal may be written: what changed goes back (and
 * is loaded again), and the line says what is left. */
[[noreturn]] void fail(const std::string &what);

/* fail() when a stop signal came. */
void stopIfSignalled();

#endif
