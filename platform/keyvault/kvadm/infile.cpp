#include "infile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <boundedfile.h>

#include "kvstore.h"

fileBytes::~fileBytes()
{
	wipeBytes(&bytes);
}

int readInputFile(const char *path, size_t maxSize, const char *what, fileBytes *fb)
{
	boundedFault f;
	switch (readBoundedFile(AT_FDCWD, path, 0, maxSize, &fb->bytes, &f)) {
	case 0:
		fb->p = fb->bytes.data();
		fb->n = fb->bytes.size();
		return 0;
	case BOUNDED_NOT_REGULAR:
		failSay("%s: %s, not a %s", path, fileKindOf(f.mode), what);
		break;
	case BOUNDED_TOO_LARGE:
		failSay("%s: larger than %zu bytes, not a %s", path, maxSize, what);
		break;
	case BOUNDED_READ_FAILED:
		failSay("%s: cannot read it: %s", path, strerror(f.err));
		break;
	case BOUNDED_CHANGED:
		failSay("%s: changed while it was read", path);
		break;
	default:
		failSay("%s: %s", path, f.err == ENOMEM ? "out of memory" : strerror(f.err));
		break;
	}
	return 1;
}

// The reading half of eachInputLine(), on the open file FD of SIZE bytes.
static int eachLine(int fd, off_t size, const char *path, size_t maxLine,
    int (*take)(std::string &line, int lineno, void *ctx), void *ctx, std::string *line,
    unsigned char *chunk, size_t chunkSize)
{
	off_t total = 0;
	int lineno = 0;
	bool pending = false;
	for (;;) {
		ssize_t n = read(fd, chunk, chunkSize);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			failSay("%s: cannot read it: %s", path, strerror(errno));
			return 1;
		}
		total += n;
		if (total > size || (n == 0 && total != size)) {
			failSay("%s: changed while it was read", path);
			return 1;
		}
		if (n == 0)
			break;
		for (ssize_t at = 0; at < n;) {
			const unsigned char *nl = static_cast<const unsigned char *>(memchr(chunk + at, '\n', (size_t)(n - at)));
			size_t len = nl ? (size_t)(nl - (chunk + at)) : (size_t)(n - at);
			if (line->size() + len > maxLine) {
				failSay("%s:%d: longer than %zu bytes", path, lineno + 1, maxLine);
				return 1;
			}
			line->append(reinterpret_cast<const char *>(chunk + at), len);
			at += (ssize_t)len;
			pending = true;
			if (nl == nullptr)
				break;
			at++;
			int rc = take(*line, ++lineno, ctx);
			OPENSSL_cleanse(&(*line)[0], line->size());
			line->clear();
			pending = false;
			if (rc != 0)
				return rc;
		}
	}
	return pending ? take(*line, ++lineno, ctx) : 0;
}

int eachInputLine(const char *path, size_t maxSize, size_t maxLine, const char *what,
    int (*take)(std::string &line, int lineno, void *ctx), void *ctx)
{
	// Without blocking: a FIFO with no writer must not hang kvadm.
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0) {
		failSay("%s: %s", path, strerror(errno));
		if (fd >= 0)
			close(fd);
		return 1;
	}
	if (!S_ISREG(st.st_mode)) {
		failSay("%s: %s, not a %s", path, fileKindOf(st.st_mode), what);
		close(fd);
		return 1;
	}
	if ((unsigned long long)st.st_size > maxSize) {
		failSay("%s: larger than %zu bytes, not a %s", path, maxSize, what);
		close(fd);
		return 1;
	}
	// Held, so that the clean-up wipes them on any way out, a death in
	// TAKE included; reserved once, as a line that grew its buffer would
	// leave copies of key material in freed memory.
	heldSecrets &s = held();
	s.inputLine.reserve(maxLine + 1);
	s.inputChunk.resize(64 * 1024);
	int rc = eachLine(fd, st.st_size, path, maxLine, take, ctx, &s.inputLine, s.inputChunk.data(),
	    s.inputChunk.size());
	OPENSSL_cleanse(&s.inputLine[0], s.inputLine.size());
	s.inputLine.clear();
	s.inputLine.shrink_to_fit();
	OPENSSL_cleanse(s.inputChunk.data(), s.inputChunk.size());
	close(fd);
	return rc;
}
