// Text as JSON carries it, for the commands that print JSON documents.
#ifndef KVADM_JSONTEXT_H
#define KVADM_JSONTEXT_H

#include <string>

// BYTES as a JSON string, quotes included, in printable ASCII alone: the
// characters of valid UTF-8 beyond it as \u escapes (surrogate pairs past
// U+FFFF), control characters escaped, and each byte that is not part of
// valid UTF-8 as U+FFFD, which JSON cannot carry otherwise.
std::string jsonString(const std::string &bytes);

#endif
