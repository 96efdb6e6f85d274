// The files kvadm reads besides the store: key files and list files. They
// may hold key material, and their path comes from the command line, so
// each is opened without blocking (a FIFO with no writer must not hang
// kvadm), must be a regular file, and is measured before anything is
// allocated for it.
#ifndef KVADM_INFILE_H
#define KVADM_INFILE_H

#include <stddef.h>

// A file's bytes in a buffer that is wiped when it goes.
struct fileBytes {
	unsigned char *p = nullptr;
	size_t n = 0;
	fileBytes() = default;
	fileBytes(const fileBytes &) = delete;
	fileBytes &operator=(const fileBytes &) = delete;
	~fileBytes();
};

// Reads PATH whole into FB, refusing anything but a regular file and a
// file larger than MAXSIZE bytes ("PATH: larger than MAXSIZE bytes, not a
// WHAT"). 0, or 1 after a message that begins with PATH.
int readInputFile(const char *path, size_t maxSize, const char *what, fileBytes *fb);

#endif
