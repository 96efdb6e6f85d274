#include "jsontext.h"

#include <stdio.h>

// Appends CP as a JSON \u escape.
static void escape(std::string *out, unsigned cp)
{
	char buf[7];
	snprintf(buf, sizeof buf, "\\u%04x", cp);
	*out += buf;
}

// The code point of the UTF-8 sequence at S[AT], and its length in *LEN;
// false for a sequence that is not valid UTF-8 (overlong, a surrogate,
// past U+10FFFF, cut short).
static bool decode(const std::string &s, size_t at, unsigned *cp, size_t *len)
{
	unsigned char c = (unsigned char)s[at];
	size_t n;
	unsigned v, min;
	if (c >= 0xc2 && c <= 0xdf) {
		n = 2, v = c & 0x1f, min = 0x80;
	} else if (c >= 0xe0 && c <= 0xef) {
		n = 3, v = c & 0x0f, min = 0x800;
	} else if (c >= 0xf0 && c <= 0xf4) {
		n = 4, v = c & 0x07, min = 0x10000;
	} else {
		return false;
	}
	if (at + n > s.size())
		return false;
	for (size_t k = 1; k < n; k++) {
		unsigned char d = (unsigned char)s[at + k];
		if ((d & 0xc0) != 0x80)
			return false;
		v = (v << 6) | (d & 0x3f);
	}
	if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
		return false;
	*cp = v;
	*len = n;
	return true;
}

// BYTES as a JSON string, quotes included, in printable ASCII alone: the
// characters of valid UTF-8 beyond it as \u escapes (surrogate pairs past
// U+FFFF), control characters escaped, and each byte that is not part of
// valid UTF-8 as U+FFFD, which JSON cannot carry otherwise.
std::string jsonString(const std::string &bytes)
{
	std::string out = "\"";
	for (size_t at = 0; at < bytes.size();) {
		unsigned char c = (unsigned char)bytes[at];
		if (c == '"' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c == '\n') {
			out += "\\n";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c >= 0x20 && c < 0x7f) {
			out += (char)c;
		} else if (c < 0x80) {
			escape(&out, c);
		} else {
			unsigned cp;
			size_t len;
			if (!decode(bytes, at, &cp, &len)) {
				escape(&out, 0xfffd);
				at++;
				continue;
			}
			if (cp >= 0x10000) {
				escape(&out, 0xd800 + ((cp - 0x10000) >> 10));
				escape(&out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
			} else {
				escape(&out, cp);
			}
			at += len;
			continue;
		}
		at++;
	}
	return out + "\"";
}
