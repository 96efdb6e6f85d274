// Bytes made readable: shown with C escapes in a failure message, or
// quoted as one word for the shell.
#ifndef ZELTEST_QUOTING_H
#define ZELTEST_QUOTING_H

#include <string>

namespace zeltest {

// TEXT as one word for /bin/sh, whatever it holds (a blank, a quote).
std::string shellQuoted(const std::string &text);
// Byte string shown with C escapes, for readable failure messages.
std::string escaped(const std::string &bytes);

} // namespace zeltest

#endif
