#include "itemfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int readItemFile(int dirfd, const char *name, std::vector<unsigned char> *out, off_t *size)
{
	out->clear();
	*size = 0;
	int fd = openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = ZELEMU_ITEM_NOT_FILE;
	else if ((*size = st.st_size) > ZELEMU_ITEM_MAX)
		err = ZELEMU_ITEM_TOO_LARGE;
	if (err) {
		close(fd);
		return err;
	}
	out->resize(size_t(st.st_size));
	size_t got = 0;
	while (got < out->size()) {
		ssize_t n = read(fd, out->data() + got, out->size() - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			err = n < 0 ? errno : ZELEMU_ITEM_CHANGED;
			break;
		}
		got += size_t(n);
	}
	close(fd);
	if (err && !out->empty())
		explicit_bzero(out->data(), out->size());
	if (err)
		out->clear();
	return err;
}

std::string itemFileProblem(int err, off_t size)
{
	switch (err) {
	case ZELEMU_ITEM_NOT_FILE:
		return "not a regular file";
	case ZELEMU_ITEM_TOO_LARGE:
		return std::to_string((long long)size) + " bytes, more than the driver takes (" +
		    std::to_string(ZELEMU_ITEM_MAX) + ")";
	case ZELEMU_ITEM_CHANGED:
		return "changed while it was read";
	case EINVAL:
		return "not an item the driver takes";
	default:
		return strerror(err);
	}
}

void wipeItemBytes(std::vector<unsigned char> *bytes)
{
	if (!bytes->empty())
		explicit_bzero(bytes->data(), bytes->size());
	bytes->clear();
}
