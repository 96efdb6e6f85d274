#include "textescape.h"

#include <stdio.h>
#include <string.h>

#include <vector>

void escapeControlByte(unsigned char c, char out[TEXTESCAPE_BYTE_LEN])
{
	static const char hex[] = "0123456789abcdef";
	out[0] = '\\';
	out[1] = 'x';
	out[2] = hex[c >> 4];
	out[3] = hex[c & 0xf];
}

size_t escapeControlsTo(const char *s, size_t len, char *out)
{
	size_t n = 0;
	for (size_t i = 0; i < len; i++) {
		unsigned char c = (unsigned char)s[i];
		if (!isControlByte(c)) {
			if (out)
				out[n] = (char)c;
			n++;
			continue;
		}
		if (out)
			escapeControlByte(c, out + n);
		n += TEXTESCAPE_BYTE_LEN;
	}
	return n;
}

std::string escapeControls(const char *s, size_t len)
{
	std::string out(escapeControlsTo(s, len, nullptr), '\0');
	escapeControlsTo(s, len, &out[0]);
	return out;
}

std::string escapeControls(const char *s)
{
	return escapeControls(s, strlen(s));
}

std::string vformatEscaped(const char *fmt, va_list ap)
{
	va_list again;
	va_copy(again, ap);
	char first[1024];
	int n = vsnprintf(first, sizeof first, fmt, ap);
	std::string out;
	if (n < 0) {
		out = escapeControls(fmt);
	} else if ((size_t)n < sizeof first) {
		out = escapeControls(first, (size_t)n);
	} else {
		std::vector<char> big((size_t)n + 1);
		vsnprintf(big.data(), big.size(), fmt, again);
		out = escapeControls(big.data(), (size_t)n);
	}
	va_end(again);
	return out;
}
