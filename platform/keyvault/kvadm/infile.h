// The files kvadm reads besides the store: key files and list files. They
// may hold key material, and their path comes from the command line, so
// each is read through boundedfile.h: without blocking, a regular file
// only, measured first.
#ifndef KVADM_INFILE_H
#define KVADM_INFILE_H

#include <stddef.h>

#include <string>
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

// PATH line by line, each line (without its newline) handed to TAKE with
// its number, in a buffer of at most MAXLINE bytes that is wiped after
// each: the memory of one line, whatever the size of the file. The file is
// checked as readInputFile() checks it. 0; TAKE's status when it is not 0
// (it said why); 1 after a message that begins with PATH.
int eachInputLine(const char *path, size_t maxSize, size_t maxLine, const char *what,
    int (*take)(std::string &line, int lineno, void *ctx), void *ctx);

#endif
