/*
 * Reads golden files, turns the desc language into live nvlists, and converts lists to and from
 * packed byte strings for the nvpair tests. Golden files are looked up by set, a directory per
 * byte order, and hex dumps become raw bytes through fromHex. A desc text takes two steps: words()
 * cuts each line into tokens, then Parser walks the token lines with one shared cursor and
 * recurses into nested lists. Library return codes become names through rcName, so failures and
 * expected results can be compared as text.
 */
#include "nvtest.h"

#include "proc.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>

namespace nvtest {

std::string hostSet()
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return "nvpair-be";
#else
	return "nvpair";
#endif
}

std::string otherSet()
{
	return hostSet() == "nvpair" ? "nvpair-be" : "nvpair";
}

std::string goldenPath(const std::string &set, const std::string &file)
{
	return zeltest::dataPath(set + "/" + file);
}

std::vector<std::string> goldenCases(const std::string &set)
{
	std::vector<std::string> cases;
	DIR *d = opendir(zeltest::dataPath(set).c_str());
	if (d == nullptr)
		return cases;
	const std::string suffix = ".desc.txt";
	while (dirent *e = readdir(d)) {
		std::string n = e->d_name;
		// A name must be longer than the suffix: rsa_key.desc.txt gives rsa_key, while a file
		// named just .desc.txt is skipped.
		if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
			cases.push_back(n.substr(0, n.size() - suffix.size()));
	}
	closedir(d);
	// readdir promises no order; sorting keeps the case order the same on each run and machine.
	std::sort(cases.begin(), cases.end());
	return cases;
}

bool goldenExists(const std::string &set, const std::string &file)
{
	return zeltest::fileExists(goldenPath(set, file));
}

std::string goldenText(const std::string &set, const std::string &file)
{
	return zeltest::readFile(goldenPath(set, file));
}

std::string goldenHex(const std::string &set, const std::string &file)
{
	return fromHex(goldenText(set, file));
}

std::string fromHex(const std::string &hex)
{
	// Digits are collected first, so line breaks and blanks may fall anywhere, even inside a byte.
	// A last digit without a partner is dropped: 0a1 gives the single byte 0x0a.
	std::string out, digits;
	for (char c : hex)
		if (isxdigit(static_cast<unsigned char>(c)))
			digits += c;
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out += char(strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
	return out;
}

std::string toHex(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < bytes.size(); i++) {
		unsigned char b = static_cast<unsigned char>(bytes[i]);
		out += digits[b >> 4];
		out += digits[b & 15];
		if (i % 16 == 15)
			out += '\n';
	}
	return out;
}

namespace {

// Splits a desc line into words: "quoted strings" lose their quotes and
// escapes, and a word starting with # ends the line.
bool words(const std::string &line, std::vector<std::string> *out, std::string *err)
{
	size_t i = 0;
	while (i < line.size()) {
		if (isspace(static_cast<unsigned char>(line[i]))) {
			i++;
			continue;
		}
		// Seen only where a word starts, so a#b is one word and a # inside quotes is kept.
		if (line[i] == '#')
			break;
		std::string w;
		if (line[i] != '"') {
			while (i < line.size() && !isspace(static_cast<unsigned char>(line[i])))
				w += line[i++];
			out->push_back(w);
			continue;
		}
		i++;
		for (;;) {
			if (i >= line.size()) {
				*err = "unterminated string: " + line;
				return false;
			}
			char c = line[i++];
			if (c == '"')
				break;
			if (c != '\\') {
				w += c;
				continue;
			}
			if (i >= line.size()) {
				*err = "bad escape: " + line;
				return false;
			}
			char e = line[i++];
			switch (e) {
			case 'n': w += '\n'; break;
			case 't': w += '\t'; break;
			case '\\': w += '\\'; break;
			case '"': w += '"'; break;
			case 'x':
				// Takes up to two hex digits, so \x41 gives A. When the line ends early, i steps
				// past its end and the check at the loop's top reports an unterminated string.
				w += char(strtoul(line.substr(i, 2).c_str(), nullptr, 16));
				i += 2;
				break;
			default: *err = "bad escape: " + line; return false;
			}
		}
		// a leading NUL marker keeps quoted words apart from bare ones
		out->push_back(std::string(1, '\0') + w);
	}
	return true;
}

std::string unquote(const std::string &w)
{
	return !w.empty() && w[0] == '\0' ? w.substr(1) : w;
}

// Recursive descent over lines already split into words. The cursor at moves forward only and is
// shared by each nesting level, so when child() succeeds it stands just after the closing brace. A
// line must hold at least one word, since w[0] is read unchecked; buildFromDesc drops empty ones.
struct Parser {
	std::vector<std::vector<std::string>> lines;
	size_t at = 0;
	int flag = 0;
	std::string err;

	bool fail(const std::string &why)
	{
		if (err.empty())
			err = why;
		return false;
	}
	bool call(int rc, const std::string &what)
	{
		return rc == 0 ? true : fail(what + ": " + rcName(rc));
	}

	// Pairs up to a closing "}" (or the end at the top) into L.
	bool list(nvlist_t *l, bool nested)
	{
		while (at < lines.size()) {
			// The cursor moves before the pair is read, because a nested list starts on the line
			// after its own pair.
			const std::vector<std::string> &w = lines[at++];
			if (w[0] == "}")
				return nested ? true : fail("unbalanced }");
			if (w.size() < 2)
				return fail("short line: " + w[0]);
			if (!pair(l, w))
				return false;
		}
		return nested ? fail("missing }") : true;
	}

	bool child(List *out)
	{
		nvlist_t *c;
		if (!call(nvlist_alloc(&c, uint_t(flag), 0), "nvlist_alloc"))
			return false;
		// Ownership passes to out before parsing, so a bad line inside the child still frees it.
		out->reset(c);
		return list(c, true);
	}

	bool pair(nvlist_t *l, const std::vector<std::string> &w)
	{
		const char *name = w[0].c_str();
		const std::string &type = w[1];
		std::vector<std::string> vals(w.begin() + 2, w.end());
		// Base 0 takes decimal, 0x hex and leading-0 octal. Signed and unsigned are read apart
		// because strtoll would clamp values above INT64_MAX, such as 0xffffffffffffffff.
		auto i64 = [](const std::string &s) { return strtoll(s.c_str(), nullptr, 0); };
		auto u64 = [](const std::string &s) { return strtoull(s.c_str(), nullptr, 0); };
		auto need = [&](size_t n) { return vals.size() == n ? true : fail("bad value count: " + w[0]); };

		if (type == "boolean")
			return call(nvlist_add_boolean(l, name), w[0]);
		if (type == "nvlist") {
			List c;
			// The order matters: the count is checked before vals[0] is read, and child() consumes
			// the lines up to } before the add. The add copies the child, so c may free its own.
			return need(1) && vals[0] == "{" && child(&c) && call(nvlist_add_nvlist(l, name, c.get()), w[0]);
		}
		// The value is a count, and each element follows as its own block opened by a line with {.
		// With 2, the lines run {, pairs, }, {, pairs, }.
		if (type == "nvlist_array") {
			if (!need(1))
				return false;
			size_t n = size_t(u64(vals[0]));
			// kids owns the lists and ptrs only borrows them, so kids has to live until the add
			// returns; an early return frees those already built.
			std::vector<List> kids(n);
			std::vector<const nvlist_t *> ptrs;
			for (size_t k = 0; k < n; k++) {
				if (at >= lines.size() || lines[at][0] != "{")
					return fail("missing { of " + w[0]);
				at++;
				if (!child(&kids[k]))
					return false;
				ptrs.push_back(kids[k].get());
			}
			return call(nvlist_add_nvlist_array(l, name, ptrs.data(), uint_t(n)), w[0]);
		}
		const std::string suffix = "_array";
		// Has to come after nvlist_array, which ends in the same suffix but has blocks instead of
		// values. Here uint8_array becomes array() with elem uint8.
		if (type.size() > suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0)
			return array(l, name, type.substr(0, type.size() - suffix.size()), vals);
		if (!need(1))
			return false;
		const std::string &v = vals[0];
		if (type == "boolean_value")
			return call(nvlist_add_boolean_value(l, name, v == "true" ? B_TRUE : B_FALSE), w[0]);
		if (type == "byte")
			return call(nvlist_add_byte(l, name, uchar_t(u64(v))), w[0]);
		if (type == "int8")
			return call(nvlist_add_int8(l, name, int8_t(i64(v))), w[0]);
		if (type == "uint8")
			return call(nvlist_add_uint8(l, name, uint8_t(u64(v))), w[0]);
		if (type == "int16")
			return call(nvlist_add_int16(l, name, int16_t(i64(v))), w[0]);
		if (type == "uint16")
			return call(nvlist_add_uint16(l, name, uint16_t(u64(v))), w[0]);
		if (type == "int32")
			return call(nvlist_add_int32(l, name, int32_t(i64(v))), w[0]);
		if (type == "uint32")
			return call(nvlist_add_uint32(l, name, uint32_t(u64(v))), w[0]);
		if (type == "int64")
			return call(nvlist_add_int64(l, name, int64_t(i64(v))), w[0]);
		if (type == "uint64")
			return call(nvlist_add_uint64(l, name, uint64_t(u64(v))), w[0]);
		if (type == "hrtime")
			return call(nvlist_add_hrtime(l, name, hrtime_t(i64(v))), w[0]);
		if (type == "double")
			return call(nvlist_add_double(l, name, strtod(v.c_str(), nullptr)), w[0]);
		if (type == "string")
			return call(nvlist_add_string(l, name, unquote(v).c_str()), w[0]);
		return fail("unknown type: " + type);
	}

	template <typename T, typename Conv>
	std::vector<T> convert(const std::vector<std::string> &vals, Conv conv)
	{
		std::vector<T> out;
		for (const std::string &s : vals)
			out.push_back(T(conv(s)));
		return out;
	}

	bool array(nvlist_t *l, const char *name, const std::string &elem, std::vector<std::string> vals)
	{
		if (vals.empty())
			return fail(std::string("missing count: ") + name);
		size_t n = size_t(strtoull(vals[0].c_str(), nullptr, 0));
		// The count is taken off, leaving the values alone: 3 7 8 9 gives n = 3 and three values,
		// while 3 7 8 is refused.
		vals.erase(vals.begin());
		if (vals.size() != n)
			return fail(std::string("bad element count: ") + name);
		auto s = [](const std::string &v) { return strtoll(v.c_str(), nullptr, 0); };
		auto u = [](const std::string &v) { return strtoull(v.c_str(), nullptr, 0); };
		uint_t c = uint_t(n);
// Each use returns from array(), so the tests below need no else. An empty array is passed as a
// null pointer with count 0.
#define ADD(T, fn, conv) \
	{ \
		std::vector<T> a = convert<T>(vals, conv); \
		return call(fn(l, name, n ? a.data() : nullptr, c), name); \
	}
		if (elem == "boolean") {
			auto b = [](const std::string &v) { return v == "true" ? B_TRUE : B_FALSE; };
			ADD(boolean_t, nvlist_add_boolean_array, b)
		}
		if (elem == "byte") ADD(uchar_t, nvlist_add_byte_array, u)
		if (elem == "int8") ADD(int8_t, nvlist_add_int8_array, s)
		if (elem == "uint8") ADD(uint8_t, nvlist_add_uint8_array, u)
		if (elem == "int16") ADD(int16_t, nvlist_add_int16_array, s)
		if (elem == "uint16") ADD(uint16_t, nvlist_add_uint16_array, u)
		if (elem == "int32") ADD(int32_t, nvlist_add_int32_array, s)
		if (elem == "uint32") ADD(uint32_t, nvlist_add_uint32_array, u)
		if (elem == "int64") ADD(int64_t, nvlist_add_int64_array, s)
		if (elem == "uint64") ADD(uint64_t, nvlist_add_uint64_array, u)
#undef ADD
		if (elem == "string") {
			// All strings are stored before a pointer is taken, since growing strs would move them
			// and leave earlier c_str() pointers dangling.
			std::vector<std::string> strs;
			std::vector<const char *> ptrs;
			for (const std::string &v : vals)
				strs.push_back(unquote(v));
			for (const std::string &v : strs)
				ptrs.push_back(v.c_str());
			return call(nvlist_add_string_array(l, name, n ? ptrs.data() : nullptr, c), name);
		}
		return fail("unknown array type: " + elem);
	}
};

} // namespace

List buildFromDesc(const std::string &text, int nvflag, std::string *err)
{
	Parser p;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		std::vector<std::string> w;
		if (!words(line, &w, err))
			return nullptr;
		if (!w.empty())
			p.lines.push_back(w);
	}
	if (p.lines.empty() || p.lines[0][0] != "nvflag" || p.lines[0].size() != 2) {
		*err = "first line is not nvflag N";
		return nullptr;
	}
	p.flag = nvflag >= 0 ? nvflag : int(strtol(p.lines[0][1].c_str(), nullptr, 0));
	p.at = 1;
	nvlist_t *l;
	int rc = nvlist_alloc(&l, uint_t(p.flag), 0);
	if (rc != 0) {
		*err = "nvlist_alloc: " + rcName(rc);
		return nullptr;
	}
	List top(l);
	if (!p.list(l, false)) {
		*err = p.err;
		return nullptr;
	}
	return top;
}

std::string pack(nvlist_t *l, int encoding, int *rc)
{
	char *buf = nullptr;
	size_t len = 0;
	// A null buf asks the library to allocate; that block is released with free() once copied. The
	// copy goes by length, as packed bytes may hold NULs.
	int r = nvlist_pack(l, &buf, &len, encoding, 0);
	if (rc != nullptr)
		*rc = r;
	if (r != 0)
		return "";
	std::string out(buf, len);
	free(buf);
	return out;
}

List unpack(const std::string &bytes, int *rc)
{
	// Copy into a fresh heap block: aligned like the caller's own buffers,
	// and sanitizers see any read past its end.
	std::vector<char> copy(bytes.begin(), bytes.end());
	nvlist_t *l = nullptr;
	*rc = nvlist_unpack(copy.empty() ? nullptr : copy.data(), copy.size(), &l, 0);
	return List(*rc == 0 ? l : nullptr);
}

int pairCount(nvlist_t *l)
{
	// Counts the top level only; an nvlist pair adds one however much it holds.
	int n = 0;
	for (nvpair_t *p = nvlist_next_nvpair(l, nullptr); p != nullptr; p = nvlist_next_nvpair(l, p))
		n++;
	return n;
}

std::string rcName(int rc)
{
	switch (rc) {
	case 0: return "0";
	case EINVAL: return "EINVAL";
	case EFAULT: return "EFAULT";
	case ENOTSUP: return "ENOTSUP";
	case ENOENT: return "ENOENT";
	case ENOMEM: return "ENOMEM";
	default: return "errno " + std::to_string(rc);
	}
}

std::string squeeze(const std::string &s)
{
	std::string out;
	std::istringstream in(s);
	std::string w;
	while (in >> w)
		out += (out.empty() ? "" : " ") + w;
	return out;
}

} // namespace nvtest
