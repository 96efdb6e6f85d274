// nvlist_unpack on truncated and corrupted buffers: every row of the
// reference table is replayed and must give the recorded code and result.
// The table file is the authority; each row here says only how to damage
// the buffer.
#include "nvtest.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace nvtest;

namespace {

// "label   rc=X errno=0 ..." rows, keyed by label with spaces squeezed. The
// truncation summaries and the indented lookups have tests of their own.
std::map<std::string, std::string> referenceRows(std::vector<std::string> *order)
{
	std::map<std::string, std::string> rows;
	std::istringstream in(goldenText(hostSet(), "unpack_errors.txt"));
	std::string line;
	while (std::getline(in, line)) {
		size_t at = line.find(" rc=");
		if (line.empty() || line[0] == '#' || line[0] == ' ' || at == std::string::npos ||
		    line.find("truncated:") != std::string::npos)
			continue;
		std::string label = squeeze(line.substr(0, at));
		rows[label] = squeeze(line.substr(at + 1));
		order->push_back(label);
	}
	return rows;
}

// memcpy writes in host byte order, which matches the host's own golden set, and works at
// unaligned offsets. The four bytes must already lie inside b.
void put32(std::string &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }
void put16(std::string &b, size_t at, int16_t v) { memcpy(&b[at], &v, 2); }

// Unpacks BYTES placed SHIFT bytes into a heap block, as the table prints it.
std::string outcome(const std::string &bytes, size_t shift = 0)
{
	// The 8 spare bytes leave room for a shift and keep the block non-empty, so a zero-length
	// input still hands the library a real pointer, unlike the buf NULL row.
	std::vector<char> block(bytes.size() + 8);
	memcpy(block.data() + shift, bytes.data(), bytes.size());
	nvlist_t *l = nullptr;
	// Cleared first, since errno keeps an old value until something sets it; the row records what
	// the call left there.
	errno = 0;
	int rc = nvlist_unpack(block.data() + shift, bytes.size(), &l, 0);
	int err = errno;
	std::string out = "rc=" + rcName(rc) + " errno=" + std::to_string(err);
	if (rc == 0) {
		out += " pairs=" + std::to_string(pairCount(l)) + " nvflag=" + std::to_string(nvlist_nvflag(l));
		// whatever was accepted must pack and print without trouble
		EXPECT_FALSE(pack(l, NV_ENCODE_NATIVE).empty());
		EXPECT_FALSE(pack(l, NV_ENCODE_XDR).empty());
		nvText(l);
		nvlist_free(l);
	} else {
		EXPECT_EQ(l, nullptr);
	}
	return out;
}

// A chain of LEVELS lists, each the only pair "n" of its parent.
List chain(int levels)
{
	// Builds from the innermost empty list outwards, so chain(0) is one empty list and chain(n)
	// holds n + 1. The add copies c into parent, so the old c has to be freed on each round.
	nvlist_t *c;
	nvlist_alloc(&c, NV_UNIQUE_NAME, 0);
	for (int i = 0; i < levels; i++) {
		nvlist_t *parent;
		nvlist_alloc(&parent, NV_UNIQUE_NAME, 0);
		EXPECT_EQ(nvlist_add_nvlist(parent, "n", c), 0);
		nvlist_free(c);
		c = parent;
	}
	return List(c);
}

// The same chain written record by record, for depths no packer makes.
std::string handBuiltChain(int levels)
{
	// The first 12 bytes are the encoding header, the version at 4 and the flag at 8, cut off
	// where the first pair would begin.
	std::string b = goldenHex(hostSet(), "empty.native.hex").substr(0, 12);
	for (int i = 0; i < levels; i++) {
		// Each record claims 48 bytes: name size 2 at 4, one element at 8, type at 12, the name n
		// and its NUL at 16, then the embedded list's header at 24 with its flag at 28. What
		// follows the record is read as that inner list's first pair.
		std::string rec(48, '\0');
		put32(rec, 0, 48);
		put16(rec, 4, 2);
		put32(rec, 8, 1);
		put32(rec, 12, DATA_TYPE_NVLIST);
		rec[16] = 'n';
		put32(rec, 28, NV_UNIQUE_NAME);
		b += rec;
	}
	// Each list, the outermost included, ends in a 4-byte zero marker. Two levels give 12 + 2 * 48
	// + 3 * 4 = 120 bytes.
	return b + std::string(4 * size_t(levels + 1), '\0');
}

// Rows are gathered as label and closure first, then run and compared. Labels must match the
// table's text apart from spacing, and the check goes both ways: a row without a reference fails,
// and so does a reference without a row.
TEST(UnpackErrors, MatchReferenceTable)
{
	std::vector<std::string> order;
	std::map<std::string, std::string> ref = referenceRows(&order);
	ASSERT_GT(ref.size(), 100u);

	const std::string N = goldenHex(hostSet(), "one_uint32.native.hex");
	const std::string X = goldenHex(hostSet(), "one_uint32.xdr.hex");
	// Byte 1 of a packed stream holds the byte order, 1 for little endian, so the labels and the
	// flipped value below follow the host.
	const bool little = N[1] == 1;
	const char other = little ? 0 : 1;
	std::vector<std::pair<std::string, std::function<std::string()>>> rows;
	auto native = [&](const std::string &label, std::function<void(std::string &)> damage) {
		// Copies N and damage into the closure: it runs after native() has returned, when its
		// parameters are gone. Each run damages a fresh copy, so rows do not affect each other.
		rows.push_back({label, [=] {
			std::string b = N;
			damage(b);
			return outcome(b);
		}});
	};
	auto field = [&](const std::string &label, size_t at, int32_t v) {
		native(label, [=](std::string &b) { put32(b, at, v); });
	};

	rows.push_back({"intact one_uint32 native", [&] { return outcome(N); }});
	rows.push_back({"intact one_uint32 xdr", [&] { return outcome(X); }});
	rows.push_back({"intact rsa_key native", [&] { return outcome(goldenHex(hostSet(), "rsa_key.native.hex")); }});
	rows.push_back({"buf NULL", [] {
		nvlist_t *l = nullptr;
		errno = 0;
		int rc = nvlist_unpack(nullptr, 48, &l, 0);
		return "rc=" + rcName(rc) + " errno=" + std::to_string(errno);
	}});
	rows.push_back({"nvlp NULL", [&] {
		std::string b = N;
		errno = 0;
		int rc = nvlist_unpack(&b[0], b.size(), nullptr, 0);
		return "rc=" + rcName(rc) + " errno=" + std::to_string(errno);
	}});
	// Each shorter length, 0 included; the full length is the intact row above. len is copied
	// since it changes per round, while N and X are referenced and outlive the rows' run.
	for (size_t len = 0; len < N.size(); len++)
		rows.push_back({"one_uint32 native len=" + std::to_string(len), [&, len] { return outcome(N.substr(0, len)); }});
	for (size_t len = 0; len < X.size(); len++)
		rows.push_back({"one_uint32 xdr len=" + std::to_string(len), [&, len] { return outcome(X.substr(0, len)); }});
	native("one_uint32 native + 8 bytes 0x77", [](std::string &b) { b += std::string(8, '\x77'); });
	native("encoding byte 0 -> 1 (XDR)", [](std::string &b) { b[0] = 1; });
	native("encoding byte 0 -> 2", [](std::string &b) { b[0] = 2; });
	native("encoding byte 0 -> 0xff", [](std::string &b) { b[0] = char(0xff); });
	native(little ? "endian byte 1 -> 0 (big)" : "endian byte 0 -> 1 (little)",
	    [=](std::string &b) { b[1] = other; });
	native(little ? "endian byte 1 -> 2" : "endian byte 0 -> 2", [](std::string &b) { b[1] = 2; });
	native("reserved byte 2 -> 0x55", [](std::string &b) { b[2] = 0x55; });
	native("reserved byte 3 -> 0x55", [](std::string &b) { b[3] = 0x55; });
	rows.push_back({little ? "xdr: endian byte 1 -> 0" : "xdr: endian byte 0 -> 1", [&] {
		std::string b = X;
		b[1] = other;
		return outcome(b);
	}});
	rows.push_back({"xdr: encoding byte 0 -> 0 (NATIVE)", [&] {
		std::string b = X;
		b[0] = 0;
		return outcome(b);
	}});
	rows.push_back({"xdr: buffer address not 4-aligned (+1)", [&] { return outcome(X, 1); }});
	rows.push_back({"native: buffer address not 4-aligned (+1)", [&] { return outcome(N, 1); }});
	field("nvl_version @4 -> 1", 4, 1);
	field("nvl_nvflag @8 -> 0", 8, 0);
	field("nvl_nvflag @8 -> 2", 8, 2);
	field("nvl_nvflag @8 -> 0x80", 8, 0x80);
	// The record starts at 12 and the end marker sits at 44, so the intact size is 32. The sizes
	// here fall under it, slightly over it, beyond the buffer and below zero.
	field("nvp_size @12 -> 0 (looks like end marker)", 12, 0);
	field("nvp_size @12 -> 8 (below minimum 24)", 12, 8);
	field("nvp_size @12 -> 24 (too small for value)", 12, 24);
	field("nvp_size @12 -> 31 (not multiple of 8)", 12, 31);
	field("nvp_size @12 -> 36 (past end marker, in buffer)", 12, 36);
	field("nvp_size @12 -> 40 (larger, not 8-multiple)", 12, 40);
	field("nvp_size @12 -> 64 (beyond buffer)", 12, 64);
	field("nvp_size @12 -> -1", 12, -1);
	field("nvp_size @12 -> 0x7fffffff", 12, 0x7fffffff);
	// Only 16 bits wide: put32 here would also overwrite nvp_reserve at 18.
	native("nvp_name_sz @16 -> 0 (16-bit field)", [](std::string &b) { put16(b, 16, 0); });
	native("nvp_name_sz @16 -> 3 (name is 'x\\0')", [](std::string &b) { put16(b, 16, 3); });
	native("nvp_name_sz @16 -> 9", [](std::string &b) { put16(b, 16, 9); });
	field("nvp_value_elem @20 -> 2", 20, 2);
	field("nvp_value_elem @20 -> 0", 20, 0);
	field("nvp_type @24 -> 99", 24, 99);
	field("nvp_type @24 -> UINT64 (8)", 24, DATA_TYPE_UINT64);
	field("nvp_type @24 -> STRING (9)", 24, DATA_TYPE_STRING);
	field("nvp_type @24 -> BOOLEAN (1)", 24, DATA_TYPE_BOOLEAN);
	field("nvp_type @24 -> BOOLEAN_VALUE", 24, DATA_TYPE_BOOLEAN_VALUE);
	field("end marker @44 -> 24", 44, 24);
	native("nvp_reserve @18 -> 0x5a", [](std::string &b) { put16(b, 18, 0x5a); });
	native("name NUL @29 -> 'y' (unterminated name)", [](std::string &b) { b[29] = 'y'; });
	// Fills 36 to 43, right up to the end marker, so no NUL lies inside the value.
	native("type STRING + 8 non-NUL value bytes", [](std::string &b) {
		put32(b, 24, DATA_TYPE_STRING);
		memset(&b[36], 'v', 8);
	});
	native("type BOOLEAN_VALUE with value 2", [](std::string &b) {
		put32(b, 24, DATA_TYPE_BOOLEAN_VALUE);
		put32(b, 36, 2);
	});
	rows.push_back({"duplicate names under NV_UNIQUE_NAME", [&] {
		std::string b = goldenHex(hostSet(), "dup_flag0.native.hex");
		put32(b, 8, NV_UNIQUE_NAME);
		return outcome(b);
	}});
	const std::string nested = goldenHex(hostSet(), "nested_nvlist.native.hex");
	auto nest = [&](const std::string &label, std::function<void(std::string &)> damage) {
		rows.push_back({label, [=] {
			std::string b = nested;
			damage(b);
			return outcome(b);
		}});
	};
	nest("embedded nvl_version @68 -> 1", [](std::string &b) { put32(b, 68, 1); });
	nest("embedded nvl_nvflag @72 -> 0", [](std::string &b) { put32(b, 72, 0); });
	nest("embedded nvl_priv @76 -> garbage", [](std::string &b) { memset(&b[76], 0xa5, 8); });
	// One depth below 100, 100 itself and one above, each packed in both encodings and unpacked
	// from a hand-written stream, since a packer that refuses a depth gives no bytes to unpack.
	for (int levels : {99, 100, 101}) {
		for (int enc : {NV_ENCODE_NATIVE, NV_ENCODE_XDR}) {
			std::string label = std::string("pack ") + (enc == NV_ENCODE_NATIVE ? "native " : "xdr ") +
			    std::to_string(levels) + " nested levels";
			rows.push_back({label, [=] {
				List l = chain(levels);
				size_t size;
				EXPECT_EQ(nvlist_size(l.get(), &size, enc), 0);
				int rc;
				pack(l.get(), enc, &rc);
				return "rc=" + rcName(rc);
			}});
		}
		rows.push_back({"unpack hand-built native, " + std::to_string(levels) + " nested levels",
		    [=] { return outcome(handBuiltChain(levels)); }});
	}

	std::set<std::string> seen;
	for (auto &row : rows) {
		std::string label = squeeze(row.first);
		// ASSERT stops here on a missing label, as ref[label] below would quietly insert an empty
		// row.
		ASSERT_TRUE(ref.count(label)) << "no reference row: " << label;
		seen.insert(label);
		EXPECT_EQ(row.second(), ref[label]) << label;
	}
	for (const std::string &label : order)
		EXPECT_TRUE(seen.count(label)) << "reference row not replayed: " << label;
}

// Truncation anywhere in a longer stream: the counts of each code the
// reference recorded over every shorter length.
TEST(UnpackErrors, EveryTruncation)
{
	std::istringstream in(goldenText(hostSet(), "unpack_errors.txt"));
	std::string line;
	int checked = 0;
	while (std::getline(in, line)) {
		char name[64], code[16];
		size_t size;
		int want;
		// All four fields must match, which skips ordinary rows. The widths 63 and 15 leave room
		// for the NUL in name and code. A stream may have several such lines, one for each code.
		if (sscanf(line.c_str(), "%63s native (%zu bytes) truncated: rc=%15s for %d lengths", name, &size, code,
		        &want) != 4)
			continue;
		std::string bytes = goldenHex(hostSet(), std::string(name) + ".native.hex");
		ASSERT_EQ(bytes.size(), size);
		int count = 0;
		for (size_t len = 0; len < bytes.size(); len++) {
			int rc;
			List l = unpack(bytes.substr(0, len), &rc);
			count += rcName(rc) == code;
		}
		EXPECT_EQ(count, want) << name << " " << code;
		checked++;
	}
	// Without this, a change in the summary wording would match no line and the test would pass
	// having checked nothing.
	EXPECT_EQ(checked, 4);
}

// Under NV_UNIQUE_NAME a lookup sees only the last pair of a name, even
// when a stream carried several.
TEST(UnpackErrors, DuplicateNamesLookupSeesLast)
{
	std::string b = goldenHex(hostSet(), "dup_flag0.native.hex");
	put32(b, 8, NV_UNIQUE_NAME);
	int rc;
	List l = unpack(b, &rc);
	ASSERT_EQ(rc, 0);
	uint32_t u = 0;
	// The last pair named a is a string, so a lookup of another type gives ENOENT instead of
	// falling back to an earlier pair.
	EXPECT_EQ(nvlist_lookup_uint32(l.get(), "a", &u), ENOENT);
	const char *s = nullptr;
	ASSERT_EQ(nvlist_lookup_string(l.get(), "a", &s), 0);
	EXPECT_STREQ(s, "s");
}

} // namespace
