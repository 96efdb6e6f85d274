/*
 * zel-load's command line: the options and the one identity.
 *
 *   zel-load [options] USER@REALM
 */
#ifndef ZELLOAD_OPTIONS_H
#define ZELLOAD_OPTIONS_H

#include <string>

struct zlOptions {
	const char *nssDir;            /* null: the current folder */
	const char *store;             /* null: the key store library's own */
	std::string tokenPasswordFile; /* empty: chainpush gets no -P */
	std::string storePasswordFile; /* never empty once parsed */
	const char *caFile;            /* null: trust the chain's last certificate */
	const char *host;              /* null: no host name check */
	std::string spool;             /* absolute; empty: the real load goes to /dev/zel */
	const char *stateDir;          /* never null once parsed */
	bool rehearseOnly;
	bool verbose;                  /* each step's line also says how long it took */
	std::string user;
	std::string realm;
};

/*
 * Fills *o from the command line, and from $CREDENTIALS_DIRECTORY for a
 * password file that no option names. On a usage error, prints one line
 * and leaves with status 1; --help prints the usage and leaves with 0.
 */
void parseOptions(int argc, char **argv, zlOptions *o);

#endif
