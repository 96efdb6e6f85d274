/*
 * The rehearsal's private folder: made by mkdtemp(3) (mode 0700, a name no
 * one can guess) under $TMPDIR or /tmp, with the spool zelemu keeps the
 * rehearsal's items in. The spool holds the private key: it is wiped
 * (every file overwritten with zeros and synced, then removed) before
 * zel-load ends, whatever the outcome.
 */
#ifndef ZELLOAD_PRIVDIR_H
#define ZELLOAD_PRIVDIR_H

#include <string>

struct zlPrivateDir {
	std::string path;  /* empty: none made */
	std::string spool; /* path + "/spool" */
};

/* Makes it. 0, or an errno with *what naming the path. */
int makePrivateDir(zlPrivateDir *d, std::string *what);

/*
 * Wipes the spool and removes both folders. 0, or an errno with *what
 * naming what is left. Safe to call again, or when nothing was made.
 */
int wipePrivateDir(zlPrivateDir *d, std::string *what);

#endif
