#include "passwordfile.h"

#include "boundedfile.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int refuse(int status, const std::string &text, std::string *why)
{
	*why = text;
	return status;
}

/* The owner and mode rule of PASSWORDFILE_PRIVATE, on the file open. */
int checkPrivate(const struct stat &st, std::string *why)
{
	if (st.st_uid != 0 && st.st_uid != geteuid())
		return refuse(PASSWORDFILE_NOT_OURS, "belongs to another user", why);
	if (st.st_mode & 066) {
		char note[80];
		snprintf(note, sizeof note, "its group or others may read or change it (mode %04o)",
		    unsigned(st.st_mode & 07777));
		return refuse(PASSWORDFILE_OPEN_MODE, note, why);
	}
	return 0;
}

/*
 * Reads from FD into BUF until a newline has come, BUF is full or the
 * file ends; *HAVE is what came. BUF's CAPACITY bytes are one more than
 * the longest password: a full BUF without a newline is a line too long.
 */
int readFirstLine(int fd, char *buf, size_t capacity, size_t *have, std::string *why)
{
	*have = 0;
	while (*have < capacity) {
		ssize_t n = read(fd, buf + *have, capacity - *have);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return refuse(PASSWORDFILE_READ_FAILED, strerror(errno), why);
		if (n == 0)
			break;
		bool newline = memchr(buf + *have, '\n', size_t(n)) != nullptr;
		*have += size_t(n);
		if (newline)
			break;
	}
	return 0;
}

/* The rules on the line BUF[0..LEN) itself; HAVE bytes came in all. */
int checkLine(const char *buf, size_t len, size_t have, size_t capacity, int flags, std::string *why)
{
	if ((flags & PASSWORDFILE_NOT_EMPTY) && have == 0)
		return refuse(PASSWORDFILE_EMPTY, "no password in it", why);
	if (len > capacity - 1)
		return refuse(PASSWORDFILE_TOO_LONG,
		    "the password is longer than " + std::to_string(capacity - 1) + " bytes", why);
	if (memchr(buf, '\0', len))
		return refuse(PASSWORDFILE_HAS_NUL, "the password holds a NUL byte", why);
	if (!(flags & PASSWORDFILE_NO_CR))
		return 0;
	/* A file written with CRLF line ends is the usual way to get one. */
	if (len > 0 && buf[len - 1] == '\r')
		return refuse(PASSWORDFILE_CR_AT_END, "the password's line ends in a carriage return (CRLF line ends?)",
		    why);
	if (memchr(buf, '\r', len))
		return refuse(PASSWORDFILE_CR_INSIDE, "the password holds a carriage return", why);
	return 0;
}

} // namespace

int readPasswordFile(const char *path, int flags, char *buf, size_t capacity, std::string *why)
{
	assert(capacity >= 1);
	explicit_bzero(buf, capacity);
	/* Non-blocking: a FIFO put in the file's place does not hang us. */
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (fd < 0)
		return refuse(PASSWORDFILE_OPEN_FAILED, strerror(errno), why);
	struct stat st;
	int rc = 0;
	if (fstat(fd, &st) != 0)
		rc = refuse(PASSWORDFILE_OPEN_FAILED, strerror(errno), why);
	else if (!S_ISREG(st.st_mode))
		rc = refuse(PASSWORDFILE_NOT_REGULAR, fileKindOf(st.st_mode), why);
	else if (flags & PASSWORDFILE_PRIVATE)
		rc = checkPrivate(st, why);
	/* The file is read straight into BUF: there is no other copy to wipe. */
	size_t have = 0;
	if (rc == 0)
		rc = readFirstLine(fd, buf, capacity, &have, why);
	int saved = errno;
	close(fd);
	errno = saved;
	if (rc != 0) {
		explicit_bzero(buf, capacity);
		return rc;
	}
	const char *nl = static_cast<const char *>(memchr(buf, '\n', have));
	size_t len = nl ? size_t(nl - buf) : have;
	rc = checkLine(buf, len, have, capacity, flags, why);
	if (rc != 0) {
		explicit_bzero(buf, capacity);
		return rc;
	}
	/* The newline and whatever came after it go; the NUL ends the line. */
	explicit_bzero(buf + len, capacity - len);
	return 0;
}
