#include "boundedfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

const char *fileKindOf(mode_t mode)
{
	if (S_ISDIR(mode))
		return "a directory";
	if (S_ISFIFO(mode))
		return "a FIFO";
	if (S_ISSOCK(mode))
		return "a socket";
	if (S_ISCHR(mode) || S_ISBLK(mode))
		return "a device";
	return "not a regular file";
}

void wipeBytes(std::vector<unsigned char> *bytes)
{
	if (!bytes->empty())
		explicit_bzero(bytes->data(), bytes->size());
	bytes->clear();
}

// read(), again when a signal cut it short.
static ssize_t readRetrying(int fd, void *buf, size_t n)
{
	ssize_t r;
	do
		r = read(fd, buf, n);
	while (r < 0 && errno == EINTR);
	return r;
}

// PATH opened without blocking and checked: a regular file of at most
// MAXSIZE bytes, its size in *SIZE. The descriptor, or -1 with *CODE.
static int openBounded(int dirfd, const char *path, int flags, size_t maxSize, boundedFault *fault,
    size_t *size, int *code)
{
	*fault = boundedFault();
	int fd = openat(dirfd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
	if (fd < 0) {
		fault->err = errno;
		*code = BOUNDED_OPEN_FAILED;
		return -1;
	}
	struct stat st;
	int rc = 0;
	if (fstat(fd, &st) != 0) {
		fault->err = errno;
		rc = BOUNDED_OPEN_FAILED;
	} else if ((fault->mode = st.st_mode, fault->size = st.st_size, !S_ISREG(st.st_mode))) {
		rc = BOUNDED_NOT_REGULAR;
	} else if ((unsigned long long)st.st_size > maxSize) {
		rc = BOUNDED_TOO_LARGE;
	} else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
		fault->err = errno;
		rc = BOUNDED_OPEN_FAILED;
	}
	if (rc != 0) {
		close(fd);
		*code = rc;
		return -1;
	}
	*size = (size_t)st.st_size;
	return fd;
}

int readBoundedFile(int dirfd, const char *path, int flags, size_t maxSize,
    std::vector<unsigned char> *out, boundedFault *fault)
{
	wipeBytes(out);
	size_t size = 0;
	int rc = 0;
	int fd = openBounded(dirfd, path, flags, maxSize, fault, &size, &rc);
	if (fd < 0)
		return rc;
	// One byte more than the size, reserved once: a file that grows
	// meanwhile is caught at that byte, and the buffer never moves, so no
	// copy of its bytes is left behind.
	try {
		out->resize(size + 1);
	} catch (const std::bad_alloc &) {
		close(fd);
		fault->err = ENOMEM;
		return BOUNDED_OPEN_FAILED;
	}
	size_t got = 0;
	while (got < out->size()) {
		ssize_t n = readRetrying(fd, out->data() + got, out->size() - got);
		if (n < 0) {
			fault->err = errno;
			rc = BOUNDED_READ_FAILED;
			break;
		}
		if (n == 0)
			break;
		got += (size_t)n;
	}
	close(fd);
	if (rc == 0 && got != size)
		rc = BOUNDED_CHANGED;
	if (rc != 0)
		wipeBytes(out);
	else
		out->resize(size);
	return rc;
}

int readBoundedChunks(int dirfd, const char *path, int flags, size_t maxSize, unsigned char *chunk,
    size_t chunkSize, int (*take)(const unsigned char *bytes, size_t n, void *ctx), void *ctx,
    boundedFault *fault)
{
	size_t size = 0;
	int rc = 0;
	int fd = openBounded(dirfd, path, flags, maxSize, fault, &size, &rc);
	if (fd < 0)
		return rc;
	size_t total = 0;
	for (;;) {
		ssize_t n = readRetrying(fd, chunk, chunkSize);
		if (n < 0) {
			fault->err = errno;
			rc = BOUNDED_READ_FAILED;
			break;
		}
		total += (size_t)n;
		if (total > size || (n == 0 && total != size)) {
			rc = BOUNDED_CHANGED;
			break;
		}
		if (n == 0)
			break;
		if (take(chunk, (size_t)n, ctx) != 0) {
			rc = BOUNDED_STOPPED;
			break;
		}
	}
	close(fd);
	return rc;
}
