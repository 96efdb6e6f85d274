/*
 * Prints failure lines on standard error; die() shares its printer with warnx(), then leaves
 * through fail(), which does not return.
 */
#include "messages.h"

#include <stdarg.h>
#include <stdio.h>

#include "kvstore.h"

static void vwarnx(const char *fmt, va_list ap)
{
	fputs("kvadm: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
}

void warnx(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarnx(fmt, ap);
	va_end(ap);
}

void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarnx(fmt, ap);
	va_end(ap);
	fail();
}

std::string quoted(const std::string &s)
{
	std::string q = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			q += '\\';
			q += (char)c;
		} else if (c >= 0x20 && c < 0x7f) {
			q += (char)c;
		} else {
			// Room for one escape: backslash, x, two hex digits and the terminating zero.
			char esc[5];
			snprintf(esc, sizeof esc, "\\x%02x", c);
			q += esc;
		}
	}
	return q + "\"";
}
