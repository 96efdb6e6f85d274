/*
 * Keeping what the driver took: one file per item in the spool folder
 * (spoolname.h). A key payload is secret: the folder is made 0700 and
 * every file 0600, and an existing folder is used only when it belongs to
 * the user running zelemu and nobody else can write to it. A symbolic link
 * as the folder's last component is followed only when it is the user's or
 * root's and lies in a folder of the user's or root's that nobody else can
 * write to: otherwise another user could point it at any folder of ours
 * (filetrust.h judges both folders). A file appears under its name only
 * once it is complete (written under a temporary name, then renamed); with
 * sync it is also on disk first.
 *
 * The next sequence number comes from the counter file ".zelemu-next",
 * read and advanced under an exclusive lock, so that several emulators can
 * share one folder. It is a hint, not the truth: a name already taken is
 * skipped, and a missing or unreadable counter is rebuilt from the
 * highest number in the folder.
 */
#ifndef ZELEMU_SPOOL_H
#define ZELEMU_SPOOL_H

#include <stddef.h>

#include <string>

struct zelSpool {
	std::string dir; /* as given, for messages */
	int dirfd;
	bool sync;          /* fsync each item and the folder */
	unsigned tmpSerial; /* for temporary names */
};

/*
 * Creates DIR (0700) when missing and opens it: 0, or an errno. A folder
 * that is not ours to trust gives EACCES with *why saying why; otherwise
 * *why is left null.
 */
int spoolOpen(const char *dir, bool sync, zelSpool *spool, const char **why);

/* Writes one item; name gets its file name. 0 or errno. */
int spoolPut(zelSpool *spool, int type, const unsigned char *payload, size_t len, char name[32]);

#endif
