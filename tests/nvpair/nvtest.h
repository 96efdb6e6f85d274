// Helpers for the libnvpair tests: golden files, the desc language that
// describes how a golden list was built, packing to strings; lists print
// to strings with nvText() (nvprint.h).
#ifndef NVTEST_H
#define NVTEST_H

#include <libnvpair.h>

#include "nvprint.h"

#include <memory>
#include <string>
#include <vector>

namespace nvtest {

using zeltest::nvText;

struct ListFree {
	void operator()(nvlist_t *l) const { nvlist_free(l); }
};
using List = std::unique_ptr<nvlist_t, ListFree>;

// The golden set of this host's byte order, and the other one.
std::string hostSet();  // "nvpair" or "nvpair-be"
std::string otherSet();
std::string goldenPath(const std::string &set, const std::string &file);
std::vector<std::string> goldenCases(const std::string &set);
bool goldenExists(const std::string &set, const std::string &file);
std::string goldenText(const std::string &set, const std::string &file);
std::string goldenHex(const std::string &set, const std::string &file);

std::string fromHex(const std::string &hex); // whitespace ignored
std::string toHex(const std::string &bytes);
// Words of S joined by single blanks, for comparing rows of reference tables.
std::string squeeze(const std::string &s);

// Builds the list a desc text describes; nvflag -1 keeps the text's own flag
// for every list, else it replaces it. Null with *err set on a bad text or
// a failed call.
List buildFromDesc(const std::string &text, int nvflag, std::string *err);

// Packs with a library-allocated buffer; "" and *rc set on failure.
std::string pack(nvlist_t *l, int encoding, int *rc = nullptr);
List unpack(const std::string &bytes, int *rc);
int pairCount(nvlist_t *l);

// "EFAULT" for EFAULT, "0" for 0.
std::string rcName(int rc);

} // namespace nvtest

#endif
