// Every golden case: the list its desc builds packs byte for byte and prints
// character for character as the system library did, and what it unpacks
// from those bytes packs and prints the same again. The set of the other
// byte order checks what crosses between hosts: XDR reads back to the same
// list, native bytes are refused.
#include "nvtest.h"

#include <errno.h>
#include <gtest/gtest.h>

using namespace nvtest;

namespace {

class Golden : public ::testing::TestWithParam<std::string> {
protected:
	void SetUp() override
	{
		std::string err;
		list = buildFromDesc(goldenText(hostSet(), GetParam() + ".desc.txt"), -1, &err);
		ASSERT_TRUE(list) << err;
	}
	std::string want(const std::string &suffix) { return goldenHex(hostSet(), GetParam() + suffix); }
	List list;
};

TEST_P(Golden, PacksAndPrintsAsReference)
{
	for (int enc : {NV_ENCODE_NATIVE, NV_ENCODE_XDR}) {
		std::string got = pack(list.get(), enc);
		std::string ref = want(enc == NV_ENCODE_NATIVE ? ".native.hex" : ".xdr.hex");
		EXPECT_EQ(toHex(got), toHex(ref)) << "encoding " << enc;
		size_t size = 0;
		EXPECT_EQ(nvlist_size(list.get(), &size, enc), 0);
		EXPECT_EQ(size, ref.size());
	}
	EXPECT_EQ(nvText(list.get()), goldenText(hostSet(), GetParam() + ".print.txt"));
}

// Some cases also have every list allocated with nvflag 0.
TEST_P(Golden, FlagZeroVariant)
{
	const std::string file = GetParam() + ".flag0.native.hex";
	if (!goldenExists(hostSet(), file))
		return;
	std::string err;
	List l = buildFromDesc(goldenText(hostSet(), GetParam() + ".desc.txt"), 0, &err);
	ASSERT_TRUE(l) << err;
	std::string ref = goldenHex(hostSet(), file);
	EXPECT_EQ(toHex(pack(l.get(), NV_ENCODE_NATIVE)), toHex(ref));
	int rc;
	List back = unpack(ref, &rc);
	ASSERT_EQ(rc, 0);
	EXPECT_EQ(nvlist_nvflag(back.get()), 0u);
}

// Unpacking either encoding gives a list that packs to both references and
// prints the same; so does a copy.
TEST_P(Golden, RoundTrips)
{
	std::string native = want(".native.hex"), xdr = want(".xdr.hex");
	std::string text = goldenText(hostSet(), GetParam() + ".print.txt");
	for (const std::string *in : {&native, &xdr}) {
		int rc;
		List back = unpack(*in, &rc);
		ASSERT_EQ(rc, 0) << (in == &native ? "native" : "xdr");
		EXPECT_EQ(toHex(pack(back.get(), NV_ENCODE_NATIVE)), toHex(native));
		EXPECT_EQ(toHex(pack(back.get(), NV_ENCODE_XDR)), toHex(xdr));
		EXPECT_EQ(nvText(back.get()), text);
		EXPECT_EQ(nvlist_nvflag(back.get()), nvlist_nvflag(list.get()));
	}
	nvlist_t *dup = nullptr;
	ASSERT_EQ(nvlist_dup(list.get(), &dup, 0), 0);
	List copy(dup);
	EXPECT_EQ(toHex(pack(copy.get(), NV_ENCODE_NATIVE)), toHex(native));
}

// The other host's XDR holds the same list (single bytes of 0x80 and up may
// be widened differently, and only their low byte counts); its native bytes
// are refused, since the native form is never byte-swapped.
TEST_P(Golden, OtherByteOrder)
{
	const std::string other = otherSet();
	ASSERT_TRUE(goldenExists(other, GetParam() + ".xdr.hex")) << other << " set missing";
	int rc;
	List back = unpack(goldenHex(other, GetParam() + ".xdr.hex"), &rc);
	ASSERT_EQ(rc, 0);
	EXPECT_EQ(toHex(pack(back.get(), NV_ENCODE_NATIVE)), toHex(want(".native.hex")));
	EXPECT_EQ(toHex(pack(back.get(), NV_ENCODE_XDR)), toHex(want(".xdr.hex")));
	EXPECT_EQ(nvText(back.get()), goldenText(other, GetParam() + ".print.txt"));

	for (const std::string suffix : {".native.hex", ".flag0.native.hex"}) {
		if (!goldenExists(other, GetParam() + suffix))
			continue;
		List refused = unpack(goldenHex(other, GetParam() + suffix), &rc);
		EXPECT_EQ(rcName(rc), "ENOTSUP") << suffix;
		EXPECT_FALSE(refused);
	}
}

std::string caseName(const ::testing::TestParamInfo<std::string> &info)
{
	return info.param;
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(goldenCases(hostSet())), caseName);

// The two sets must describe the same cases, or the cross checks lose some.
TEST(GoldenSets, SameCasesAndTexts)
{
	std::vector<std::string> host = goldenCases(hostSet());
	EXPECT_GE(host.size(), 19u);
	EXPECT_EQ(host, goldenCases(otherSet()));
	for (const std::string &c : host)
		EXPECT_EQ(goldenText(hostSet(), c + ".print.txt"), goldenText(otherSet(), c + ".print.txt")) << c;
}

} // namespace
