#include "strtonum.h"

#include <bsd/inttypes.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>

namespace {

const char decimal[] = "0123456789";
const char hexadecimal[] = "0123456789abcdefABCDEF";

// libbsd's parsers skip blanks and take a sign or a "0x" of their own:
// the text is held to its digits here, so that only the whole number
// passes and a "0x" is never taken twice.
bool allDigits(const char *s, const char *digits)
{
	return *s != '\0' && s[strspn(s, digits)] == '\0';
}

static_assert(sizeof(intmax_t) == sizeof(long long), "strtoi() covers long long");

} // namespace

extern "C" long long strtonum(const char *s, long long minval, long long maxval, const char **errstr)
{
	*errstr = "invalid";
	if (minval > maxval || !allDigits(*s == '-' ? s + 1 : s, decimal))
		return 0;
	// Over the whole range, so that a clamped value says which side.
	int status;
	intmax_t v = strtoi(s, nullptr, 10, INTMAX_MIN, INTMAX_MAX, &status);
	if (status != 0 && status != ERANGE)
		return 0;
	if (v < minval || (status == ERANGE && v == INTMAX_MIN)) {
		*errstr = "too small";
		return 0;
	}
	if (v > maxval || status == ERANGE) {
		*errstr = "too large";
		return 0;
	}
	*errstr = nullptr;
	return (long long)v;
}

extern "C" unsigned long long strtounum(const char *s, unsigned long long maxval, const char **errstr)
{
	int base = 10;
	const char *digits = decimal;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		digits = hexadecimal;
		s += 2;
	}
	*errstr = "invalid";
	if (!allDigits(s, digits))
		return 0;
	int status;
	uintmax_t v = strtou(s, nullptr, base, 0, UINTMAX_MAX, &status);
	if (status != 0 && status != ERANGE)
		return 0;
	if (status == ERANGE || v > maxval) {
		*errstr = "too large";
		return 0;
	}
	*errstr = nullptr;
	return (unsigned long long)v;
}
