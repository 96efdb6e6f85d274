#include "infile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "kvstore.h"

fileBytes::~fileBytes()
{
	if (p != nullptr) {
		OPENSSL_cleanse(p, n);
		free(p);
	}
}

static const char *kindOf(mode_t mode)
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

int readInputFile(const char *path, size_t maxSize, const char *what, fileBytes *fb)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		warnx("%s: %s", path, strerror(errno));
		return 1;
	}
	struct stat st;
	int rc = 1;
	if (fstat(fd, &st) != 0) {
		warnx("%s: %s", path, strerror(errno));
	} else if (!S_ISREG(st.st_mode)) {
		warnx("%s: %s, not a %s", path, kindOf(st.st_mode), what);
	} else if ((unsigned long long)st.st_size > maxSize) {
		warnx("%s: larger than %zu bytes, not a %s", path, maxSize, what);
	} else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
		warnx("%s: %s", path, strerror(errno));
	} else if ((fb->p = static_cast<unsigned char *>(malloc((size_t)st.st_size + 1))) == nullptr) {
		warnx("%s: out of memory", path);
	} else {
		// One byte more than the size: a file that grows meanwhile is
		// still caught at the limit, never read past the buffer.
		size_t cap = (size_t)st.st_size + 1;
		rc = 0;
		while (fb->n < cap) {
			ssize_t r = read(fd, fb->p + fb->n, cap - fb->n);
			if (r < 0 && errno == EINTR)
				continue;
			if (r < 0) {
				warnx("%s: cannot read it: %s", path, strerror(errno));
				rc = 1;
				break;
			}
			if (r == 0)
				break;
			fb->n += (size_t)r;
		}
		if (rc == 0 && fb->n == cap) {
			warnx("%s: changed while it was read", path);
			rc = 1;
		}
	}
	close(fd);
	return rc;
}
