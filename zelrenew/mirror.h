/*
 * Files copied between folders so that a kill at any moment leaves each
 * file either as it was or as it should be: each copy is written beside
 * its target, flushed, and renamed over it. Everything is done through
 * folder descriptors and no link is followed.
 */
#ifndef ZELRENEW_MIRROR_H
#define ZELRENEW_MIRROR_H

#include <sys/types.h>

#include <string>
#include <vector>

/* The regular files of the folder open at FD (no links, no folders). */
std::vector<std::string> regularFiles(int fd);

/*
 * Makes each of NAMES in the folder DSTFD what it is in SRCFD: a file of
 * SRCFD that differs (or is missing in DSTFD) is copied over, one missing
 * in SRCFD is removed from DSTFD. A file that exists in DSTFD keeps its
 * mode; a new one gets SRCFD's, or NEWMODE when it is not 0 (0600 for
 * what goes into the state folder). The folder is flushed at the end. The
 * number of files changed, or -1 with *why set.
 */
int mirrorFiles(int srcfd, int dstfd, const std::vector<std::string> &names, std::string *why, mode_t newMode = 0);

/* The union of the regular files of both folders, for a whole mirror. */
std::vector<std::string> filesOfBoth(int afd, int bfd);

/* Removes the folder NAME of ATFD and everything in it; a missing one is
 * no fault. 0, or -1 with *why set. */
int removeTree(int atfd, const char *name, std::string *why);

/* Writes all of BYTES to FD, again after a signal; false on a failure. */
bool writeAll(int fd, const std::string &bytes);

/* Writes BYTES to NAME in ATFD (mode 0600) through a flushed temporary
 * file and a rename, then flushes the folder. 0, or -1 with *why. */
int writeFileAtomic(int atfd, const char *name, const std::string &bytes, std::string *why);

/* Opens (making it 0700 when missing) the folder NAME of ATFD, never
 * through a link. A descriptor, or -1 with *why set. */
int openFolderIn(int atfd, const char *name, std::string *why);

#endif
