/*
 * The state folder of zel-load, zel-renew and zel-status (default
 * /var/lib/zel): renewal journals and load records live there, never under
 * TMPDIR. It is root's (or the caller's) and no one else may enter it.
 */
#ifndef ZELSTATE_STATEDIR_H
#define ZELSTATE_STATEDIR_H

#include <string>

/* Where the state folder is when no option names another. */
#define ZEL_STATE_DIR_DEFAULT "/var/lib/zel"

/*
 * Opens the state folder PATH, making it (mode 0700) when it is missing;
 * the folder above it must exist. An existing one is accepted only when it
 * is a folder (not a link), belongs to root or to the caller, and its mode
 * is 0700; the folders above it must pass the folder-trust check. Returns
 * a descriptor of the folder (O_DIRECTORY, close-on-exec), or -1 with *why
 * set to a one-line reason without the path.
 */
int openStateDir(const char *path, std::string *why);

/*
 * Opens (making it 0700 when missing) the folder NAME inside the state
 * folder open at STATEFD, under the same rules. A descriptor, or -1 with
 * *why set.
 */
int openStateSubdir(int statefd, const char *name, std::string *why);

#endif
