// The security item record as each ABI lays it out.
#include "record.h"

#include <errno.h>
#include <linux/audit.h>

#include <gtest/gtest.h>

namespace {

TEST(Record, DecodesBothLayouts)
{
	// x86_64: cmd, timout, len, 4 bytes of padding, 8-byte pointer at 16.
	const unsigned char x64[24] = {17, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x9c, 0x0a, 0, 0,
	    0xee, 0xee, 0xee, 0xee, 0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0x7e};
	// i386: four 4-byte fields, the pointer at 12.
	const unsigned char x86[16] = {16, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x9c, 0x0a, 0, 0,
	    0x10, 0x32, 0x54, 0xf6};
	zelRecord r;
	ASSERT_EQ(recordSize(AUDIT_ARCH_X86_64), 24u);
	ASSERT_EQ(decodeRecord(AUDIT_ARCH_X86_64, x64, sizeof x64, &r), 0);
	EXPECT_EQ(r.cmd, 17);
	EXPECT_EQ(r.timout, -1);
	EXPECT_EQ(r.len, 2716);
	EXPECT_EQ(r.dp, 0x7edcba9876543210ull);
	ASSERT_EQ(recordSize(AUDIT_ARCH_I386), 16u);
	ASSERT_EQ(decodeRecord(AUDIT_ARCH_I386, x86, sizeof x86, &r), 0);
	EXPECT_EQ(r.cmd, 16);
	EXPECT_EQ(r.timout, -1);
	EXPECT_EQ(r.len, 2716);
	EXPECT_EQ(r.dp, 0xf6543210ull);
}

TEST(Record, RefusesWrongSizesAndArchitectures)
{
	unsigned char bytes[24] = {};
	zelRecord r;
	EXPECT_EQ(decodeRecord(AUDIT_ARCH_X86_64, bytes, 16, &r), EINVAL);
	EXPECT_EQ(decodeRecord(AUDIT_ARCH_I386, bytes, 24, &r), EINVAL);
	EXPECT_EQ(recordSize(AUDIT_ARCH_AARCH64), 0u);
	EXPECT_EQ(decodeRecord(AUDIT_ARCH_AARCH64, bytes, 24, &r), EINVAL);
	// A 32-bit target's argument registers carry no high bits that count.
	EXPECT_EQ(targetAddress(AUDIT_ARCH_I386, 0xffffffff00001000ull), 0x1000ull);
	EXPECT_EQ(targetAddress(AUDIT_ARCH_X86_64, 0x00007fff00001000ull), 0x00007fff00001000ull);
}

} // namespace
