/*
 * The two passwords, read from the first line of their files into fixed
 * buffers that are wiped before every exit (fail.h: failAtExit).
 */
#ifndef ZELLOAD_SECRET_H
#define ZELLOAD_SECRET_H

#include <string>

#include <passphrase.h>

struct zlSecret {
	bool set;
	char text[PASSPHRASE_MAX + 1]; /* NUL-terminated when set */
};

/*
 * Reads the first line of PATH (without its newline) into *s, through
 * passwordfile.h. 0, or -1 with *why set to a reason: the file cannot be
 * opened or read, is not a regular file (a FIFO or a device is never
 * waited on), belongs to another user than us or root, may be read or
 * changed by its group or others, or its first line is longer than
 * PASSPHRASE_MAX bytes or holds a NUL byte or a carriage return (a
 * loader's prompt would end its line there). An empty file is the empty
 * password. Nothing of the file is left in our memory but *s.
 */
int readSecretFile(const char *path, zlSecret *s, std::string *why);

void wipeSecret(zlSecret *s);

#endif
