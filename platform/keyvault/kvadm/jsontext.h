// The JSON documents of kvadm, written with nlohmann-json and laid out as
// kvadm always has: one line for a value, ", " between members, ": " after
// a name. Every document carries "format" (kJsonFormat) first; a change
// that a reader of the old form would misread raises it.
#ifndef KVADM_JSONTEXT_H
#define KVADM_JSONTEXT_H

#include <string>

#include <nlohmann/json.hpp>

using kvJson = nlohmann::ordered_json;

const int kJsonFormat = 1;

// VALUE on one line. Strings in printable ASCII alone: the characters of
// valid UTF-8 beyond it as \u escapes (surrogate pairs past U+FFFF),
// control characters escaped, and what is not valid UTF-8 as U+FFFD,
// which JSON cannot carry otherwise: one for each byte that begins no
// character, one for a character cut short.
std::string jsonText(const kvJson &value);

// The members of the object VALUE as jsonText() writes them, without the
// braces: for a document printed as it is read, whose last member is an
// array left open.
std::string jsonMembers(const kvJson &value);

#endif
