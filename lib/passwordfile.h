/*
 * A password given as a file: its first line, without the newline, read
 * into the caller's fixed buffer, and nothing of the file left anywhere
 * else in our memory.
 *
 * The file is opened without blocking and must be a regular file: a FIFO
 * put in its place or a device is refused at once, never waited on. A
 * symbolic link is followed; what it leads to is checked. Only as much is
 * read as can tell the first line from one that is too long.
 */
#ifndef PASSWORDFILE_H
#define PASSWORDFILE_H

#include <stddef.h>

#include <string>

/* The rules a caller may add to those every password file meets. */
enum {
	/* The file belongs to root or to us, and neither its group nor
	 * others may read or change it: the rule of a file that a
	 * service reads unattended. */
	PASSWORDFILE_PRIVATE = 1 << 0,
	/* No carriage return in the line: a prompt fed the password would
	 * end its line there. */
	PASSWORDFILE_NO_CR = 1 << 1,
	/* A file of no bytes at all is refused (a lone newline still
	 * gives the empty password). */
	PASSWORDFILE_NOT_EMPTY = 1 << 2,
};

/* Why a file was refused: each its own status and its own `why` text. */
enum {
	PASSWORDFILE_OPEN_FAILED = 1, /* strerror of the open or fstat; errno kept */
	PASSWORDFILE_NOT_REGULAR,     /* fileKindOf(): "a FIFO", "a device", ... */
	PASSWORDFILE_NOT_OURS,        /* "belongs to another user" */
	PASSWORDFILE_OPEN_MODE,       /* "its group or others may read or change it (mode 0640)" */
	PASSWORDFILE_READ_FAILED,     /* strerror of the read; errno kept */
	PASSWORDFILE_EMPTY,           /* "no password in it" */
	PASSWORDFILE_TOO_LONG,        /* "the password is longer than 1023 bytes" */
	PASSWORDFILE_HAS_NUL,         /* "the password holds a NUL byte" */
	PASSWORDFILE_CR_AT_END,       /* "the password's line ends in a carriage return (CRLF line ends?)" */
	PASSWORDFILE_CR_INSIDE,       /* "the password holds a carriage return" */
};

/*
 * Reads the first line of PATH into BUF, NUL-terminated: a password of at
 * most CAPACITY - 1 bytes (PASSPHRASE_MAX + 1 is the usual CAPACITY).
 * FLAGS are the rules above. 0, or one of the statuses above with *WHY
 * set to its text; BUF is then all zeros. BUF past the password's NUL is
 * zeros too. CAPACITY must be at least 1.
 */
int readPasswordFile(const char *path, int flags, char *buf, size_t capacity, std::string *why);

#endif
