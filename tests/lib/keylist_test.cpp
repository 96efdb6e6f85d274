// The masked listing against libnvpair's own printer: a list printed
// through printKeyList() must read exactly as nvlist_print() prints the
// same list with each secret value swapped for the string "<masked>".
#include "keylist.h"
#include "nvprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zeltest::nvText;

namespace {

void viaKeyList(FILE *fp, nvlist_t *nvl) { EXPECT_EQ(printKeyList(fp, nvl), 0); }

nvlist_t *newList(uint_t flag = 0)
{
	nvlist_t *nvl = nullptr;
	EXPECT_EQ(nvlist_alloc(&nvl, flag, 0), 0);
	return nvl;
}

// One pair of every leaf type under NAME, values made of the canary 0x5a.
void addEveryType(nvlist_t *nvl, const char *name)
{
	static const boolean_t bools[] = {B_TRUE, B_FALSE};
	static const uchar_t bytes[] = {0x5a, 0xa5};
	static const int8_t i8[] = {0x5a, -1};
	static const uint8_t u8[] = {0x5a, 0xfe};
	static const int16_t i16[] = {0x5a5a, -2};
	static const uint16_t u16[] = {0x5a5a, 2};
	static const int32_t i32[] = {0x5a5a5a5a, -3};
	static const uint32_t u32[] = {0x5a5a5a5a, 3};
	static const int64_t i64[] = {0x5a5a5a5a5a5a5a5aLL, -4};
	static const uint64_t u64[] = {0x5a5a5a5a5a5a5a5aULL, 4};
	static const char *const strs[] = {"ZZZZ-canary", ""};
	nvlist_add_boolean(nvl, name);
	nvlist_add_boolean_value(nvl, name, B_TRUE);
	nvlist_add_byte(nvl, name, 0x5a);
	nvlist_add_int8(nvl, name, 0x5a);
	nvlist_add_uint8(nvl, name, 0x5a);
	nvlist_add_int16(nvl, name, 0x5a5a);
	nvlist_add_uint16(nvl, name, 0x5a5a);
	nvlist_add_int32(nvl, name, 0x5a5a5a5a);
	nvlist_add_uint32(nvl, name, 0x5a5a5a5a);
	nvlist_add_int64(nvl, name, 0x5a5a5a5a5a5a5a5aLL);
	nvlist_add_uint64(nvl, name, 0x5a5a5a5a5a5a5a5aULL);
	nvlist_add_double(nvl, name, 5.5);
	nvlist_add_hrtime(nvl, name, 0x5a5a5a5a5a5a5a5aLL);
	nvlist_add_string(nvl, name, "ZZZZ-canary");
	nvlist_add_boolean_array(nvl, name, bools, 2);
	nvlist_add_byte_array(nvl, name, bytes, 2);
	nvlist_add_int8_array(nvl, name, i8, 2);
	nvlist_add_uint8_array(nvl, name, u8, 2);
	nvlist_add_int16_array(nvl, name, i16, 2);
	nvlist_add_uint16_array(nvl, name, u16, 2);
	nvlist_add_int32_array(nvl, name, i32, 2);
	nvlist_add_uint32_array(nvl, name, u32, 2);
	nvlist_add_int64_array(nvl, name, i64, 2);
	nvlist_add_uint64_array(nvl, name, u64, 2);
	nvlist_add_string_array(nvl, name, strs, 2);
	nvlist_add_uint8_array(nvl, name, nullptr, 0); // prints as an empty line
}
const int kLeafTypes = 26;

void addMasked(nvlist_t *nvl, const char *name, int count)
{
	for (int i = 0; i < count; i++)
		nvlist_add_string(nvl, name, "<masked>");
}

// Builds the same shape twice: SRC with real values, WANT as it must print.
void addLeaves(nvlist_t *src, nvlist_t *want, const char *name, bool isPublic)
{
	addEveryType(src, name);
	if (isPublic)
		addEveryType(want, name);
	else
		addMasked(want, name, kLeafTypes);
}

void addNested(nvlist_t *src, nvlist_t *want, const char *name, int depth)
{
	nvlist_t *s = newList(), *w = newList();
	addLeaves(s, w, "label", true);
	addLeaves(s, w, "prime_1", false);
	if (depth > 0)
		addNested(s, w, name, depth - 1);
	nvlist_add_nvlist(src, name, s);
	nvlist_add_nvlist(want, name, w);

	nvlist_t *sa[2] = {s, newList()}, *wa[2] = {w, newList()};
	nvlist_add_nvlist_array(src, name, sa, 2);
	nvlist_add_nvlist_array(want, name, wa, 2);
	nvlist_add_nvlist_array(src, name, nullptr, 0);
	nvlist_add_nvlist_array(want, name, nullptr, 0);
	for (nvlist_t *l : {s, w, sa[1], wa[1]})
		nvlist_free(l);
}

TEST(KeyList, MasksEveryValueNotDeclaredPublic)
{
	nvlist_t *src = newList(), *want = newList();
	addLeaves(src, want, "%type", true);
	for (const char *pub : {"label", "id", "key_type", "modulus", "public_exponent",
	         "ec_params", "ec_point"})
		addLeaves(src, want, pub, true);
	// Secrets, names we have never heard of, and near misses of public names.
	for (const char *secret : {"private_exponent", "prime_1", "prime_2", "exponent_1",
	         "exponent_2", "coefficient", "value", "unknown", "", "Label", "label ",
	         "%Type"})
		addLeaves(src, want, secret, false);
	// Containers are structure: their pairs are judged at every depth,
	// whatever the container's own name.
	addNested(src, want, "value", 2);
	addNested(src, want, "label", 1);

	std::string got = nvText(src, viaKeyList);
	EXPECT_EQ(got, nvText(want));
	EXPECT_NE(got.find("\tlabel = ZZZZ-canary\n"), std::string::npos);
	EXPECT_NE(got.find("\t\t\tprime_1 = <masked>\n"), std::string::npos);
	nvlist_free(src);
	nvlist_free(want);
}

TEST(KeyList, KeepsOrderAndRepeatsUnderEveryFlag)
{
	// Under NV_UNIQUE_NAME_TYPE a list holds "x" twice with two types;
	// once masked, both are strings and must still print twice, in place.
	for (uint_t flag : {0u, 1u, 2u}) {
		nvlist_t *src = newList(flag);
		nvlist_add_uint32(src, "%type", 4);
		nvlist_add_uint32(src, "x", 0x5a5a5a5a);
		nvlist_add_string(src, "label", "k");
		if (flag != 1)
			nvlist_add_string(src, "x", "ZZZZ");
		std::string want = "nvlist version: 0\n\t%type = 0x4\n\tx = <masked>\n\tlabel = k\n";
		if (flag != 1)
			want += "\tx = <masked>\n";
		EXPECT_EQ(nvText(src, viaKeyList), want) << "nvflag " << flag;
		nvlist_free(src);
	}
}

// uint8 and byte arrays go through a table of whole entries: every byte
// value, each at the head of an array and behind another, one digit or
// two, and an array whose text outgrows the listing's first buffer.
TEST(KeyList, ByteArraysPrintAsTheLibraryPrintsThem)
{
	std::vector<uchar_t> every(256), big(5000);
	for (int v = 0; v < 256; v++)
		every[v] = uchar_t(v);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = uchar_t(i * 7 % 251);
	const std::vector<std::vector<uchar_t>> arrays = {
	    {0x0}, {0xf}, {0x10}, {0xff}, {0x0, 0x0}, {0xf, 0x10, 0xf}, {0x10, 0x0, 0xff},
	    every, std::vector<uchar_t>(every.rbegin(), every.rend()), big};
	nvlist_t *nvl = newList();
	for (const std::vector<uchar_t> &a : arrays) {
		std::vector<uchar_t> copy = a;
		nvlist_add_uint8_array(nvl, "modulus", copy.data(), uint_t(copy.size()));
		nvlist_add_byte_array(nvl, "modulus", copy.data(), uint_t(copy.size()));
	}
	EXPECT_EQ(nvText(nvl, viaKeyList), nvText(nvl));
	nvlist_free(nvl);
}

TEST(KeyList, NullListIsRefused)
{
	std::string text = nvText(nullptr, [](FILE *fp, nvlist_t *nvl) { EXPECT_NE(printKeyList(fp, nvl), 0); });
	EXPECT_EQ(text.size(), 0u);
}

} // namespace
