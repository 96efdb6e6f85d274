// The files kvadm reads besides the store: key files and list files. They
// may hold key material, and their path comes from the command line, so
// each is read through boundedfile.h: without blocking, a regular file
// only, measured first.
#ifndef KVADM_INFILE_H
#define KVADM_INFILE_H

#include <stddef.h>

#include <vector>

// A file's bytes in a buffer that is wiped when it goes.
struct fileBytes {
	std::vector<unsigned char> bytes;
	const unsigned char *p = nullptr;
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
