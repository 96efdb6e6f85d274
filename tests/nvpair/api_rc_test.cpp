// The edge-case calls of the reference table, replayed in its order: each
// row prints "call -> result" the way the table does, and the whole replay
// must equal the table.
#include "nvtest.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

using namespace nvtest;

// C passes any int where a boolean_t goes; C++ may not even form one.
extern "C" int nvtest_add_boolean_value_int(nvlist_t *nvl, const char *name, int v);

namespace {

// Reads the expected rows from the table of the host's set, leaving out blank lines and lines that
// start with '#'. Rows go through squeeze here and in Replay, so both sides of the comparison are
// normalized in the same way.
std::vector<std::string> referenceRows()
{
	std::vector<std::string> rows;
	std::istringstream in(goldenText(hostSet(), "api_rc.txt"));
	std::string line;
	while (std::getline(in, line))
		if (!line.empty() && line[0] != '#')
			rows.push_back(squeeze(line));
	return rows;
}

// Collects the rows of the replay in call order. The call text is written by hand and has to agree
// with the table, even where the C++ call beside it is spelled differently. rc() records a return
// code by its name, said() any other result as text.
struct Replay {
	std::vector<std::string> rows;
	void rc(const std::string &call, int rc) { rows.push_back(squeeze(call + " -> " + rcName(rc))); }
	void said(const std::string &what, const std::string &result) { rows.push_back(squeeze(what + " -> " + result)); }
};

TEST(ApiReturnCodes, MatchReferenceTable)
{
	Replay r;
	// u1 has unique names and four pairs, f0 has flag 0 and one pair, e stays empty throughout,
	// and a receives the adds under test. The ASSERT lines that fill them are preparation and add
	// no rows.
	nvlist_t *u1, *f0, *e, *a, *tmp = nullptr;
	ASSERT_EQ(nvlist_alloc(&u1, NV_UNIQUE_NAME, 0), 0);
	ASSERT_EQ(nvlist_add_uint32(u1, "u", 7), 0);
	ASSERT_EQ(nvlist_add_string(u1, "s", "str"), 0);
	ASSERT_EQ(nvlist_add_boolean(u1, "flag"), 0);
	// An array of no elements given as a null pointer must be accepted. The lookups of "none"
	// further down depend on this pair.
	ASSERT_EQ(nvlist_add_uint8_array(u1, "none", nullptr, 0), 0);
	ASSERT_EQ(nvlist_alloc(&f0, 0, 0), 0);
	ASSERT_EQ(nvlist_add_uint32(f0, "u", 7), 0);
	ASSERT_EQ(nvlist_alloc(&e, NV_UNIQUE_NAME, 0), 0);
	ASSERT_EQ(nvlist_alloc(&a, NV_UNIQUE_NAME, 0), 0);

	r.rc("nvlist_alloc(NULL, NV_UNIQUE_NAME, 0)", nvlist_alloc(nullptr, NV_UNIQUE_NAME, 0));
	r.rc("nvlist_alloc(&tmp, 0xff, 0)", nvlist_alloc(&tmp, 0xff, 0));
	r.said("nvlist_nvflag(after alloc flag 0xff)", std::to_string(nvlist_nvflag(tmp)));
	// Freed at once, because tmp is used again for the copy of f0 below.
	nvlist_free(tmp);
	r.rc("nvlist_add_uint32(NULL, \"a\", 1)", nvlist_add_uint32(nullptr, "a", 1));
	r.rc("nvlist_add_uint32(a, NULL, 1)", nvlist_add_uint32(a, nullptr, 1));
	r.rc("nvlist_add_uint32(a, \"\", 1)", nvlist_add_uint32(a, "", 1));
	r.rc("nvlist_add_string(a, \"nullstr\", NULL)", nvlist_add_string(a, "nullstr", nullptr));
	r.rc("nvlist_add_boolean_value(a, \"bv2\", (boolean_t)2)", nvtest_add_boolean_value_int(a, "bv2", 2));
	r.rc("nvlist_add_uint8_array(a, \"nullarr0\", NULL, 0)", nvlist_add_uint8_array(a, "nullarr0", nullptr, 0));
	r.rc("nvlist_add_uint8_array(a, \"nullarr3\", NULL, 3)", nvlist_add_uint8_array(a, "nullarr3", nullptr, 3));
	r.rc("nvlist_add_nvlist(a, \"self\", a)", nvlist_add_nvlist(a, "self", a));
	r.rc("nvlist_add_nvlist(a, \"null\", NULL)", nvlist_add_nvlist(a, "null", nullptr));
	// The count passed with it is 2, so the null second element is within the range the call has
	// to look at.
	const char *sa[] = {"x", nullptr};
	r.rc("nvlist_add_string_array(a, \"sa_null_elem\", sa, 2)", nvlist_add_string_array(a, "sa_null_elem", sa, 2));

	uint32_t u32 = 0;
	r.rc("nvlist_lookup_uint32(u1, \"u\", &u32)", nvlist_lookup_uint32(u1, "u", &u32));
	r.said("value", std::to_string(u32));
	r.rc("nvlist_lookup_uint32(u1, \"missing\", &u32)", nvlist_lookup_uint32(u1, "missing", &u32));
	r.rc("nvlist_lookup_uint32(u1, \"s\", &u32)", nvlist_lookup_uint32(u1, "s", &u32));
	uint64_t u64 = 0;
	// The row text casts &u32, but the call passes a real 64-bit variable, so a lookup that did
	// write its result could not run past the four bytes of u32.
	r.rc("nvlist_lookup_uint64(u1, \"u\", (uint64_t *)&u32)", nvlist_lookup_uint64(u1, "u", &u64));
	r.rc("nvlist_lookup_uint32(NULL, \"u\", &u32)", nvlist_lookup_uint32(nullptr, "u", &u32));
	r.rc("nvlist_lookup_uint32(u1, NULL, &u32)", nvlist_lookup_uint32(u1, nullptr, &u32));
	r.rc("nvlist_lookup_uint32(u1, \"u\", NULL)", nvlist_lookup_uint32(u1, "u", nullptr));
	// The same two lookups as on u1, one name present and one missing, now on a list without
	// unique names.
	r.rc("nvlist_lookup_uint32(f0, \"u\", &u32)", nvlist_lookup_uint32(f0, "u", &u32));
	r.rc("nvlist_lookup_uint32(f0, \"missing\", &u32)", nvlist_lookup_uint32(f0, "missing", &u32));
	r.rc("nvlist_lookup_boolean(u1, \"flag\")", nvlist_lookup_boolean(u1, "flag"));
	// "u" exists but is a uint32. The next lookup is the reverse case: "flag" is a boolean without
	// a value, which is another type than a boolean value.
	r.rc("nvlist_lookup_boolean(u1, \"u\")", nvlist_lookup_boolean(u1, "u"));
	boolean_t bv;
	r.rc("nvlist_lookup_boolean_value(u1, \"flag\", &bv)", nvlist_lookup_boolean_value(u1, "flag", &bv));
	const char *str = nullptr;
	r.rc("nvlist_lookup_string(u1, \"s\", &str)", nvlist_lookup_string(u1, "s", &str));
	EXPECT_STREQ(str, "str");
	// Both outputs start with values that an empty array would not give, a non-null pointer and a
	// count of 99, so the "result" row shows whether the lookup really set them.
	uint8_t *u8a = reinterpret_cast<uint8_t *>(&u32);
	uint_t n = 99;
	r.rc("nvlist_lookup_uint8_array(u1, \"none\", &u8a, &n)", nvlist_lookup_uint8_array(u1, "none", &u8a, &n));
	r.said("result", "n=" + std::to_string(n) + " ptr=" + (u8a == nullptr ? "NULL" : "set"));
	r.rc("nvlist_lookup_uint8_array(u1, \"none\", &u8a, NULL)", nvlist_lookup_uint8_array(u1, "none", &u8a, nullptr));
	auto yes = [](boolean_t b) { return std::string(b == B_TRUE ? "B_TRUE" : "B_FALSE"); };
	r.said("nvlist_exists(u1, \"u\")", yes(nvlist_exists(u1, "u")));
	r.said("nvlist_exists(f0, \"u\")", yes(nvlist_exists(f0, "u")));
	auto ptr = [](const void *p) { return std::string(p == nullptr ? "NULL" : "pair"); };
	r.said("nvlist_next_nvpair(NULL, NULL)", ptr(nvlist_next_nvpair(nullptr, nullptr)));
	r.said("nvlist_next_nvpair(empty, NULL)", ptr(nvlist_next_nvpair(e, nullptr)));
	// The pair "u", which was added first. It belongs to u1 and is used again near the end, so u1
	// must not be freed or lose this pair before then.
	nvpair_t *first = nvlist_next_nvpair(u1, nullptr);
	r.said("nvpair_name/nvpair_type(first of u1)",
	    "\"" + std::string(nvpair_name(first)) + "\" type " + std::to_string(nvpair_type(first)));

	size_t sz = 0;
	r.rc("nvlist_size(e, &sz, NV_ENCODE_NATIVE)", nvlist_size(e, &sz, NV_ENCODE_NATIVE));
	r.said("size(empty, native)", std::to_string(sz));
	r.rc("nvlist_size(e, &sz, NV_ENCODE_XDR)", nvlist_size(e, &sz, NV_ENCODE_XDR));
	r.said("size(empty, xdr)", std::to_string(sz));
	// 2 is neither of the two encodings, native (0) and XDR (1). The first nvlist_pack row below
	// passes it as well.
	r.rc("nvlist_size(e, &sz, 2)", nvlist_size(e, &sz, 2));
	r.rc("nvlist_size(NULL, &sz, NV_ENCODE_NATIVE)", nvlist_size(nullptr, &sz, NV_ENCODE_NATIVE));
	r.rc("nvlist_size(e, NULL, NV_ENCODE_NATIVE)", nvlist_size(e, nullptr, NV_ENCODE_NATIVE));
	// A null buffer asks nvlist_pack to allocate one. The four calls that follow each have one bad
	// argument, and the check after them makes sure that buf is still null.
	char *buf = nullptr;
	size_t blen = 0;
	r.rc("nvlist_pack(e, &buf, &blen, 2, 0)", nvlist_pack(e, &buf, &blen, 2, 0));
	r.rc("nvlist_pack(NULL, &buf, &blen, NV_ENCODE_NATIVE, 0)", nvlist_pack(nullptr, &buf, &blen, NV_ENCODE_NATIVE, 0));
	r.rc("nvlist_pack(e, NULL, &blen, NV_ENCODE_NATIVE, 0)", nvlist_pack(e, nullptr, &blen, NV_ENCODE_NATIVE, 0));
	r.rc("nvlist_pack(e, &buf, NULL, NV_ENCODE_NATIVE, 0)", nvlist_pack(e, &buf, nullptr, NV_ENCODE_NATIVE, 0));
	EXPECT_EQ(buf, nullptr);

	// Caller-supplied buffers; the block is 8-aligned, so +1 is not 4-aligned.
	alignas(8) char block[136];
	char *ub = block;
	// The length is set before nearly every call, since nvlist_pack may write to it. 16 bytes are
	// too few for the four pairs of u1, and 3 are too few for any list.
	size_t ul = 16;
	r.rc("nvlist_pack(u1, &ub, &ul, NV_ENCODE_NATIVE, 0)", nvlist_pack(u1, &ub, &ul, NV_ENCODE_NATIVE, 0));
	ul = 3;
	r.rc("nvlist_pack(u1, &ub, &ul, NV_ENCODE_NATIVE, 0)", nvlist_pack(u1, &ub, &ul, NV_ENCODE_NATIVE, 0));
	// Exactly the native size of the empty list, so this call has to fit. The 16 bytes are then
	// compared with the golden stream.
	ul = 16;
	r.rc("nvlist_pack(e, &ub, &ul, NV_ENCODE_NATIVE, 0)", nvlist_pack(e, &ub, &ul, NV_ENCODE_NATIVE, 0));
	r.said("*buflen after (unchanged?)", std::to_string(ul));
	EXPECT_EQ(std::string(block, 16), goldenHex(hostSet(), "empty.native.hex"));
	// More room than the list needs: the row after the call shows whether the length stays 128 or
	// becomes the size used. It is also the largest length passed here, within the 136 bytes of
	// block.
	ul = 128;
	r.rc("nvlist_pack(e, &ub, &ul, NV_ENCODE_NATIVE, 0)", nvlist_pack(e, &ub, &ul, NV_ENCODE_NATIVE, 0));
	r.said("*buflen after (unchanged?)", std::to_string(ul));
	ub = block + 1;
	ul = 64;
	r.rc("nvlist_pack(e, &ub, &ul, NV_ENCODE_XDR, 0)", nvlist_pack(e, &ub, &ul, NV_ENCODE_XDR, 0));

	r.rc("nvlist_dup(NULL, &tmp, 0)", nvlist_dup(nullptr, &tmp, 0));
	r.rc("nvlist_dup(u1, NULL, 0)", nvlist_dup(u1, nullptr, 0));
	r.rc("nvlist_dup(f0, &tmp, 0)", nvlist_dup(f0, &tmp, 0));
	// Records which flag the copy carries, given that f0 was allocated with flag 0.
	r.said("nvlist_nvflag(dup of f0)", std::to_string(nvlist_nvflag(tmp)));
	nvlist_free(tmp);
	nvlist_free(nullptr);
	r.said("nvlist_free(NULL)", "(no crash)");

	// Shows that adding a list embeds a copy: "early" goes into c before the add and "later" after
	// it, so the embedded list must have the first, and the lookup of "later" shows whether it
	// follows c. got points into a and is not freed here.
	nvlist_t *c, *got = nullptr;
	ASSERT_EQ(nvlist_alloc(&c, NV_UNIQUE_NAME, 0), 0);
	ASSERT_EQ(nvlist_add_uint32(c, "early", 1), 0);
	ASSERT_EQ(nvlist_add_nvlist(a, "child", c), 0);
	ASSERT_EQ(nvlist_add_uint32(c, "later", 2), 0);
	r.rc("nvlist_lookup_nvlist(a, \"child\", &got)", nvlist_lookup_nvlist(a, "child", &got));
	r.rc("nvlist_lookup_uint32(got, \"later\", &u32)", nvlist_lookup_uint32(got, "later", &u32));
	r.said("child nvlist is a copy", got != c && nvlist_lookup_uint32(got, "early", &u32) == 0 ? "yes" : "no");
	r.said("nvflag of embedded copy", std::to_string(nvlist_nvflag(got)));
	// c still belongs to the test, as a holds its own copy, so both are freed.
	nvlist_free(c);

	std::string big(32767, 'n'); // name_sz 32768 does not fit the record
	r.rc("nvlist_add_uint8(a, big, 1)", nvlist_add_uint8(a, big.c_str(), 1));
	// 32766 characters and the NUL give a name size of 32767, the largest value of a signed 16-bit
	// field, so the two calls lie on either side of the limit.
	big.pop_back();
	r.rc("nvlist_add_uint8(a, big, 1)", nvlist_add_uint8(a, big.c_str(), 1));
	// first belongs to u1, not f0: the row records what happens when a pair is looked for in the
	// wrong list.
	r.said("nvlist_next_nvpair(f0, pair of u1)", ptr(nvlist_next_nvpair(f0, first)));
	r.said("nvlist_print(fp, NULL)", std::to_string(nvText(nullptr).size()) + " bytes");

	// The whole vectors are compared, so a missing, additional or reordered row fails as surely as
	// a wrong result. Add a call here only together with its row in the table.
	EXPECT_EQ(r.rows, referenceRows());
	nvlist_free(u1);
	nvlist_free(f0);
	nvlist_free(e);
	nvlist_free(a);
}

} // namespace
