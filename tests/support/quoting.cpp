#include "quoting.h"

#include <stdio.h>

namespace zeltest {

std::string shellQuoted(const std::string &text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

std::string escaped(const std::string &bytes)
{
	std::string out;
	for (unsigned char c : bytes) {
		if (c == '\\') out += "\\\\";
		else if (c == '\n') out += "\\n\n";
		else if (c == '\r') out += "\\r";
		else if (c == '\t') out += "\\t";
		else if (c < 0x20 || c >= 0x7f) {
			char b[8];
			snprintf(b, sizeof b, "\\x%02x", c);
			out += b;
		} else out += (char)c;
	}
	return out;
}

} // namespace zeltest
