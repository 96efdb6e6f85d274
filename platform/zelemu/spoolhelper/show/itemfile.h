/*
 * Reading one item file of a spool folder whole (boundedfile.h). Whatever
 * stands under an item's name is opened without following a symbolic link
 * and without blocking (a FIFO or a device there must not hang us), must
 * be a regular file, and must be no larger than the largest item the
 * driver can take, checked before any memory is allocated for it.
 */
#ifndef ZELEMU_ITEMFILE_H
#define ZELEMU_ITEMFILE_H

#include <limits.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <libnvpair.h>

/* ic_len is an int: no item is larger. */
#define ZELEMU_ITEM_MAX INT_MAX

enum {
	ZELEMU_ITEM_NOT_FILE = -1,  /* not a regular file */
	ZELEMU_ITEM_TOO_LARGE = -2, /* over ZELEMU_ITEM_MAX bytes */
	ZELEMU_ITEM_CHANGED = -3,   /* its size changed while it was read */
};

/*
 * Reads NAME within the folder open as dirfd into *out: 0, an errno, or
 * one of the codes above (with *size set to the file's size). The caller
 * wipes what it read when it may be secret.
 */
int readItemFile(int dirfd, const char *name, std::vector<unsigned char> *out, off_t *size);

/* What a code of readItemFile() means, or an errno (EINVAL: not an item
 * the driver takes), for the line that names the file. */
std::string itemFileProblem(int err, off_t size);

/* Zeroes what readItemFile() read (a key item is secret) and empties it. */
void wipeItemBytes(std::vector<unsigned char> *bytes);

/* Marks the pages that hold the secret values of an unpacked key list
 * undumpable (procguard_nodump_range): the list lives in the plain heap
 * until nvlist_free() wipes it, once its key is built and judged. */
void nodumpKeyValues(nvlist_t *nvl);

#endif
