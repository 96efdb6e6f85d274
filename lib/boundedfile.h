/*
 * Reading a whole file that may hold secrets and whose name comes from
 * outside: a key file, a list, a spool item. It is opened without blocking
 * (a FIFO with no writer or a device must not hang the reader), must be a
 * regular file, and is measured before anything is allocated for it. A
 * file whose size changes while it is read is refused, never read past the
 * buffer or cut short.
 */
#ifndef BOUNDEDFILE_H
#define BOUNDEDFILE_H

#include <stddef.h>
#include <sys/types.h>

#include <vector>

enum {
	BOUNDED_OPEN_FAILED = 1, /* errno: the open or fstat, ENOMEM for the buffer */
	BOUNDED_NOT_REGULAR,     /* mode: what it is instead */
	BOUNDED_TOO_LARGE,       /* size: more than the limit */
	BOUNDED_READ_FAILED,     /* errno: a read */
	BOUNDED_CHANGED,         /* it grew or shrank while it was read */
	BOUNDED_STOPPED,         /* the caller's TAKE asked to stop (readBoundedChunks) */
};

/* What went wrong, for the caller's own message. */
struct boundedFault {
	int err = 0;    /* the errno of an open, fstat or read */
	mode_t mode = 0;
	off_t size = 0; /* the size fstat gave */
};

/*
 * Reads PATH (relative to the folder open as DIRFD, or AT_FDCWD) whole
 * into *OUT. FLAGS are added to the open's (O_NOFOLLOW, say). 0, or one of
 * the codes above with *FAULT saying more; on a failure *OUT is empty and
 * what was read is wiped.
 */
int readBoundedFile(int dirfd, const char *path, int flags, size_t maxSize,
    std::vector<unsigned char> *out, boundedFault *fault);

/*
 * The same file read a chunk at a time, for a reader that takes it apart
 * as it goes (a list file, a line at a time): each chunk read into CHUNK,
 * the caller's buffer of CHUNKSIZE bytes (so that the caller wipes it),
 * is handed to TAKE, which returns 0 to go on or anything else to stop
 * (BOUNDED_STOPPED). The same codes otherwise; a change of size is caught
 * at the chunk that shows it, after the chunks before it were taken.
 */
int readBoundedChunks(int dirfd, const char *path, int flags, size_t maxSize, unsigned char *chunk,
    size_t chunkSize, int (*take)(const unsigned char *bytes, size_t n, void *ctx), void *ctx,
    boundedFault *fault);

/* "a directory", "a FIFO", "a socket", "a device" or "not a regular file". */
const char *fileKindOf(mode_t mode);

/* Zeroes BYTES (they may be secret) and empties it. */
void wipeBytes(std::vector<unsigned char> *bytes);

#endif
