/*
 * The NSS folder check: the databases and the module list of the current
 * folder steer what NSS loads and trusts, so they are read only from a
 * folder that no one but the caller and root can change.
 */
#ifndef NSSFOLDER_H
#define NSSFOLDER_H

/*
 * Checks the current folder, each folder above it, and every NSS file in
 * it (module lists, databases of both formats, their journals) as
 * filetrust.h says, for the effective user. 0 when NSS may open them;
 * else -1 after one line on standard error that names what was refused.
 */
int checkNssFolder(void);

#endif
