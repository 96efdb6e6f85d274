/*
 * Builds each message as one bounded line for standard error, and ends the process. zelemuSay and
 * zelemuNote differ only in the prefix they hand to sayLine, which flushes standard output,
 * formats, escapes and writes. zelemuLeave reports through zelemuSay before it exits.
 */
#include "diag.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <textescape.h>

namespace {

/* A message carries outside text (a path, a command's name): its control
 * bytes are escaped, so that it cannot steer the terminal or add a line. */
void sayLine(const char *prefix, const char *fmt, va_list ap)
{
	fflush(stdout);
	char line[8192];
	int n = snprintf(line, sizeof line, "zelemu: %s", prefix);
	char text[8192];
	int m = vsnprintf(text, sizeof text, fmt, ap);
	size_t len = size_t(n);
	// m is the full length wanted, which may exceed what text holds; a negative m leaves the
	// message empty.
	for (size_t i = 0; m > 0 && i < size_t(m) && i < sizeof text - 1; i++) {
		unsigned char c = (unsigned char)text[i];
		// Room for a whole escape is required even for a plain byte, with one byte kept for the
		// newline. After the bare 8-byte prefix, 2045 escapes fit.
		if (len + TEXTESCAPE_BYTE_LEN > sizeof line - 1)
			break; /* cut, but still one line */
		if (isControlByte(c)) {
			escapeControlByte(c, line + len);
			len += TEXTESCAPE_BYTE_LEN;
		} else {
			line[len++] = char(c);
		}
	}
	line[len++] = '\n';
	int saved = errno;
	for (size_t off = 0; off < len;) {
		ssize_t w = write(STDERR_FILENO, line + off, len - off);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			break;
		off += size_t(w);
	}
	errno = saved;
}

} // namespace

void zelemuLeave(int status)
{
	if ((fflush(stdout) != 0 || ferror(stdout)) && errno != 0) {
		int err = errno;
		zelemuSay("standard output: %s", strerror(err));
		if (status == 0)
			status = ZELEMU_EXIT_FAILURE;
	}
#if defined(__SANITIZE_ADDRESS__)
	exit(status);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
	exit(status);
#endif
#endif
	// _exit does not flush stdio buffers, so the fflush above must come first.
	_exit(status);
}

void zelemuSay(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	sayLine("", fmt, ap);
	va_end(ap);
}

void zelemuNote(bool quiet, const char *fmt, ...)
{
	if (quiet)
		return;
	va_list ap;
	va_start(ap, fmt);
	sayLine("note: ", fmt, ap);
	va_end(ap);
}
