#include "secret.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <boundedfile.h>

static_assert(PASSPHRASE_MAX == 1023, "the refusal below names the length");

namespace {

/* What one read may bring: the longest line, its newline, one byte more
 * to tell a line that is too long. */
constexpr size_t kChunk = PASSPHRASE_MAX + 2;

} // namespace

int readSecretFile(const char *path, zlSecret *s, const char **why)
{
	wipeSecret(s);
	/* Non-blocking: a FIFO put in the file's place does not hang us. */
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (fd < 0) {
		*why = strerror(errno);
		return -1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		*why = strerror(errno);
		close(fd);
		return -1;
	}
	static char modeNote[80];
	if (!S_ISREG(st.st_mode))
		*why = fileKindOf(st.st_mode);
	else if (st.st_uid != 0 && st.st_uid != geteuid())
		*why = "belongs to another user";
	else if (st.st_mode & 066) {
		snprintf(modeNote, sizeof modeNote, "its group or others may read or change it (mode %04o)",
		    unsigned(st.st_mode & 07777));
		*why = modeNote;
	} else
		*why = nullptr;
	if (*why) {
		close(fd);
		return -1;
	}
	char buf[kChunk];
	size_t have = 0;
	const char *fail = nullptr;
	while (have < sizeof buf && !memchr(buf, '\n', have)) {
		ssize_t n = read(fd, buf + have, sizeof buf - have);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fail = strerror(errno);
			break;
		}
		if (n == 0)
			break;
		have += size_t(n);
	}
	close(fd);
	const char *nl = static_cast<const char *>(memchr(buf, '\n', have));
	size_t len = nl ? size_t(nl - buf) : have;
	if (!fail && len > PASSPHRASE_MAX)
		fail = "the password is longer than 1023 bytes";
	else if (!fail && memchr(buf, '\0', len))
		fail = "the password holds a NUL byte";
	/* A loader's prompt ends a line at a carriage return: what reached it
	 * would not be the password. A file written with CRLF line ends is
	 * the usual way to get one. */
	else if (!fail && len > 0 && buf[len - 1] == '\r')
		fail = "the password's line ends in a carriage return (CRLF line ends?)";
	else if (!fail && memchr(buf, '\r', len))
		fail = "the password holds a carriage return";
	if (!fail) {
		memcpy(s->text, buf, len);
		s->text[len] = '\0';
		s->set = true;
	}
	explicit_bzero(buf, sizeof buf);
	if (fail) {
		*why = fail;
		return -1;
	}
	return 0;
}

void wipeSecret(zlSecret *s)
{
	explicit_bzero(s->text, sizeof s->text);
	s->set = false;
}
