/*
 * The rehearsal's private folder, which holds the spool zelemu keeps the
 * rehearsal's items in, the private key among them. It is a tmpfs (mode
 * 0700) mounted in a mount namespace of this run alone, on a folder of the
 * state folder (STATE/work/zel-load-spool): no other process sees it, and
 * it goes with the last process of the run, a SIGKILL included, so that
 * the key never reaches a file system that outlives us. Nothing of it is
 * under TMPDIR, which another user may control.
 *
 * With CAP_SYS_ADMIN the namespace is a mount namespace only; without it
 * (the boot unit has no capabilities) it is a user namespace that maps
 * only our own user and group, with a mount namespace of its own. When
 * neither can be made, there is no private spool and the rehearsal is
 * refused.
 *
 * The spool is also wiped (every file overwritten with zeros, then
 * removed) and the tmpfs unmounted before zel-load ends, whatever the
 * outcome.
 */
#ifndef ZELLOAD_PRIVDIR_H
#define ZELLOAD_PRIVDIR_H

#include <string>

struct zlPrivateDir {
	std::string path;  /* the mount point; empty: nothing mounted */
	std::string spool; /* path + "/spool" */
};

/* The mount point's name in the state folder's work/ sub-folder. */
#define ZL_SPOOL_MOUNT "zel-load-spool"

/*
 * Makes it: the mount point under STATEDIR (open as STATEFD), the private
 * namespace, the tmpfs, the spool. 0, or an errno with *what naming what
 * failed.
 */
int makePrivateDir(zlPrivateDir *d, int stateFd, const char *stateDir, std::string *what);

/*
 * Wipes the spool and unmounts the tmpfs. 0, or an errno with *what
 * naming what is left. Safe to call again, or when nothing was made.
 */
int wipePrivateDir(zlPrivateDir *d, std::string *what);

#endif
