#include "strtonum.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

static bool isDigit(char c, int base)
{
	return (c >= '0' && c <= '9') ||
	       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// strtoll and strtoull skip blanks and take a sign of their own: the first
// character is checked here so that only the whole number passes.
extern "C" long long strtonum(const char *s, long long minval, long long maxval, const char **errstr)
{
	const char *digits = *s == '-' ? s + 1 : s;
	*errstr = "invalid";
	if (minval > maxval || !isDigit(*digits, 10))
		return 0;
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, 10);
	if (*end != '\0')
		return 0;
	if ((errno == ERANGE && v == LLONG_MIN) || v < minval) {
		*errstr = "too small";
		return 0;
	}
	if (errno == ERANGE || v > maxval) {
		*errstr = "too large";
		return 0;
	}
	*errstr = nullptr;
	return v;
}

extern "C" unsigned long long strtounum(const char *s, unsigned long long maxval, const char **errstr)
{
	int base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s += 2;
	}
	*errstr = "invalid";
	if (!isDigit(*s, base))
		return 0;
	char *end;
	errno = 0;
	unsigned long long v = strtoull(s, &end, base);
	if (*end != '\0')
		return 0;
	if (errno == ERANGE || v > maxval) {
		*errstr = "too large";
		return 0;
	}
	*errstr = nullptr;
	return v;
}
