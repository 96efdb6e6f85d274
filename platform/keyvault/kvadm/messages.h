// kvadm's failure texts: one line on standard error, "kvadm: " first.
#ifndef KVADM_MESSAGES_H
#define KVADM_MESSAGES_H

#include <string>

void warnx(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// warnx(), then the one clean-up path and exit status 1 (kvstore.h: fail()).
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A byte string quoted for a listing or a message: printable ASCII stays,
// the rest as C escapes, so that no stored text can steer the terminal.
std::string quoted(const std::string &s);

#endif
