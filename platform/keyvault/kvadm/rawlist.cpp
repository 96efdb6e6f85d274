#include "rawlist.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include <openssl/crypto.h>

#include <strtonum.h>

#include "infile.h"
#include "kvstore.h"

// Takes either case and gives -1 for anything else, so that the bytes branch of addPair can tell a
// bad digit from a zero.
static int hexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Adds one pair; returns null or what is wrong with VALUE.
static const char *addPair(nvlist_t *l, const char *name, const std::string &type, const char *value)
{
	unsigned long long u;
	long long s;
	int rc;
	if (type == "uint32" || type == "uint64" || type == "uint16" || type == "uint8" || type == "byte") {
		// The limit follows the width of the type, so the narrowing casts below lose nothing: for
		// uint8, 255 is taken and 256 refused. byte falls through to the last case and shares that
		// limit.
		unsigned long long max = type == "uint64" ? UINT64_MAX
		                         : type == "uint32" ? UINT32_MAX
		                         : type == "uint16" ? UINT16_MAX
		                                            : UINT8_MAX;
		const char *errstr;
		u = strtounum(value, max, &errstr);
		if (errstr != nullptr)
			return "not a number in range";
		rc = type == "uint64"   ? nvlist_add_uint64(l, name, u)
		     : type == "uint32" ? nvlist_add_uint32(l, name, (uint32_t)u)
		     : type == "uint16" ? nvlist_add_uint16(l, name, (uint16_t)u)
		     : type == "uint8"  ? nvlist_add_uint8(l, name, (uint8_t)u)
		                        : nvlist_add_byte(l, name, (uchar_t)u);
	} else if (type == "int32" || type == "int64" || type == "int16" || type == "int8") {
		long long min = type == "int64" ? INT64_MIN : type == "int32" ? INT32_MIN : type == "int16" ? INT16_MIN : INT8_MIN;
		long long max = type == "int64" ? INT64_MAX : type == "int32" ? INT32_MAX : type == "int16" ? INT16_MAX : INT8_MAX;
		const char *errstr;
		s = strtonum(value, min, max, &errstr);
		if (errstr != nullptr)
			return "not a number in range";
		rc = type == "int64"   ? nvlist_add_int64(l, name, s)
		     : type == "int32" ? nvlist_add_int32(l, name, (int32_t)s)
		     : type == "int16" ? nvlist_add_int16(l, name, (int16_t)s)
		                       : nvlist_add_int8(l, name, (int8_t)s);
	} else if (type == "string") {
		rc = nvlist_add_string(l, name, value);
	} else if (type == "boolean_value") {
		boolean_t b;
		if (strcmp(value, "true") == 0 || strcmp(value, "1") == 0)
			b = B_TRUE;
		else if (strcmp(value, "false") == 0 || strcmp(value, "0") == 0)
			b = B_FALSE;
		else
			return "not true, false, 1 or 0";
		rc = nvlist_add_boolean_value(l, name, b);
	} else if (type == "boolean") {
		// The name alone carries the meaning, yet the colon is still needed: rawList takes
		// "x=boolean:" and refuses "x=boolean".
		if (*value != '\0')
			return "a boolean flag takes no value";
		rc = nvlist_add_boolean(l, name);
	} else if (type == "bytes") {
		size_t len = strlen(value);
		if (len % 2 != 0)
			return "not an even number of hex digits";
		size_t n = len / 2;
		// The list counts elements in a uint_t, so a larger count would be cut by the cast below.
		if (n > UINT_MAX)
			return "too long";
		// An empty value is a valid empty array. At least one byte is asked for, as calloc may
		// answer a size of zero with null, which would pass for a lack of memory.
		uint8_t *bytes = static_cast<uint8_t *>(calloc(1, n ? n : 1));
		if (bytes == nullptr)
			return "out of memory";
		for (size_t i = 0; i < n; i++) {
			int hi = hexDigit(value[2 * i]), lo = hexDigit(value[2 * i + 1]);
			if (hi < 0 || lo < 0) {
				OPENSSL_cleanse(bytes, n);
				free(bytes);
				return "not hex digits";
			}
			// The high digit comes first: "a5" gives 10 << 4 | 5, which is 165.
			bytes[i] = (uint8_t)(hi << 4 | lo);
		}
		rc = nvlist_add_uint8_array(l, name, bytes, (uint_t)n);
		// The list holds its own copy of the array, so this one is wiped before its memory is
		// given back.
		OPENSSL_cleanse(bytes, n);
		free(bytes);
	} else {
		return nullptr; // caught by the caller as an unknown type
	}
	// The nvlist calls return the error number itself rather than set errno.
	return rc == 0 ? nullptr : strerror(rc);
}

// Must agree with the branches of addPair: a type listed here without a branch there would have
// its attribute dropped with no message.
static const char *const types[] = {"boolean", "boolean_value", "byte", "int8", "uint8", "int16",
    "uint16", "int32", "uint32", "int64", "uint64", "string", "bytes"};

static bool knownType(const std::string &t)
{
	for (const char *k : types)
		if (t == k)
			return true;
	return false;
}

int rawList(const std::vector<std::string> &words, const std::string &where, nvlist_t **out)
{
	std::string at = where.empty() ? "" : where + ": ";
	nvlist_t *l = nullptr;
	int rc = nvlist_alloc(&l, NV_UNIQUE_NAME, 0);
	if (rc != 0) {
		failSay("%scannot make a list: %s", at.c_str(), strerror(rc));
		return 1;
	}
	std::set<std::string> seen;
	for (size_t k = 0; k < words.size(); k++) {
		const std::string &w = words[k];
		size_t eq = w.find('=');
		size_t colon = eq == std::string::npos ? std::string::npos : w.find(':', eq + 1);
		if (colon == std::string::npos) {
			// Without an equals sign there is no name, and the word may
			// well be a value: it is shown by its number alone.
			if (eq == std::string::npos)
				failSay("%sattribute %zu is not NAME=TYPE:VALUE", at.c_str(), k + 1);
			else
				failSay("%sattribute %s is not NAME=TYPE:VALUE", at.c_str(), quoted(w.substr(0, eq)).c_str());
			nvlist_free(l);
			return 1;
		}
		std::string name = w.substr(0, eq);
		std::string type = w.substr(eq + 1, colon - eq - 1);
		const char *why = nullptr;
		if (!knownType(type))
			why = "unknown type (boolean, boolean_value, byte, int8, uint8, int16, uint16, int32, "
			      "uint32, int64, uint64, string, bytes)";
		else if (!seen.insert(name).second)
			why = "given twice";
		else
			why = addPair(l, name.c_str(), type, w.c_str() + colon + 1);
		if (why != nullptr) {
			failSay("%sattribute %s: %s", at.c_str(), quoted(name).c_str(), why);
			nvlist_free(l);
			return 1;
		}
	}
	*out = l;
	return 0;
}

int splitWords(const std::string &line, const std::string &where, std::vector<std::string> *words)
{
	words->clear();
	// Sized up front: a string or vector that grows leaves copies of the
	// line, key material perhaps, in freed memory.
	words->reserve(line.size() / 2 + 1);
	std::string cur;
	cur.reserve(line.size() + 1);
	bool inWord = false, inQuote = false;
	for (size_t i = 0; i < line.size(); i++) {
		char c = line[i];
		if (c == '\\') {
			if (++i == line.size()) {
				failSay("%s: backslash at the end of the line", where.c_str());
				return 1;
			}
			cur += line[i];
			inWord = true;
		} else if (c == '"') {
			inQuote = !inQuote;
			inWord = true;
		} else if (!inQuote && (c == ' ' || c == '\t' || c == '\r')) {
			if (inWord)
				words->push_back(cur);
			OPENSSL_cleanse(&cur[0], cur.size());
			cur.clear();
			inWord = false;
		} else {
			cur += c;
			inWord = true;
		}
	}
	if (inQuote) {
		failSay("%s: unterminated quote", where.c_str());
		return 1;
	}
	if (inWord)
		words->push_back(cur);
	OPENSSL_cleanse(&cur[0], cur.size());
	return 0;
}

// Large enough for tens of thousands of keys; a larger file is a mistake.
static const size_t maxListFileSize = 64 << 20;
// An RSA key of 16384 bits in hex is some 20 kB.
static const size_t maxListLine = 1 << 20;

// What takeLine keeps from one line to the next, passed through the line reader as its context.
// any turns true at the first line that gives a list, which lets eachListInFile tell a file of
// blanks and comments from one with keys.
struct listReader {
	const char *path;
	int (*take)(nvlist_t *l, void *ctx);
	void *ctx;
	std::vector<std::string> words;
	bool any = false;
};

static int takeLine(std::string &line, int lineno, void *ctx)
{
	listReader *r = static_cast<listReader *>(ctx);
	// Blanks may stand before the '#' of a comment; a '#' further on is part of a word.
	size_t lead = line.find_first_not_of(" \t\r");
	if (lead == std::string::npos || line[lead] == '#')
		return 0;
	std::string where = std::string(r->path) + ":" + std::to_string(lineno);
	nvlist_t *l = nullptr;
	// rawList runs only when the split succeeded. The words are wiped in either case, as a failed
	// split may have left some behind.
	int failed = splitWords(line, where, &r->words) != 0 || rawList(r->words, where, &l) != 0;
	for (std::string &w : r->words)
		OPENSSL_cleanse(&w[0], w.size());
	// Nothing of the line is left when the list goes on: TAKE may die.
	OPENSSL_cleanse(&line[0], line.size());
	if (failed)
		return 1;
	r->any = true;
	return r->take(l, r->ctx);
}

int eachListInFile(const char *path, int (*take)(nvlist_t *l, void *ctx), void *ctx)
{
	listReader r{path, take, ctx, {}};
	int rc = eachInputLine(path, maxListFileSize, maxListLine, "list file", takeLine, &r);
	if (rc != 0)
		return rc;
	if (!r.any) {
		failSay("%s: no keys in it", path);
		return 1;
	}
	return 0;
}
