// Whether the store may be believed: the file, its folder and those above
// it, and a journal beside it, judged through lib/filetrust before SQLite
// touches any of them.
#ifndef KV_STORETRUST_H
#define KV_STORETRUST_H

#include <sys/stat.h>
#include <sys/types.h>

// The store file at PATH: a regular file (looked at before it is opened,
// and opened without blocking, so that a FIFO or a device is refused
// rather than waited on), that only its owner or root can write, in
// folders that only they can write, with no journal of anybody else
// beside it. 0 with *ST, or an errno value with *WHY.
int kvCheckStoreFile(const char *path, struct stat *st, const char **why);

// The folder open at DIRFD, and those above it, for a store owned by
// OWNER: 0, or an errno value with *WHY.
int kvCheckStoreFolder(int dirfd, uid_t owner, const char **why);

#endif
