// The number parser: the whole string, within its bounds, or a reason.
#include "strtonum.h"

#include <limits.h>
#include <stdint.h>

#include <gtest/gtest.h>

TEST(Strtonum, WholeAndBounded)
{
	const struct {
		const char *s;
		long long min, max, want;
		const char *err;
	} rows[] = {
	    {"0", 0, 10, 0, nullptr},
	    {"10", 0, 10, 10, nullptr},
	    {"11", 0, 10, 0, "too large"},
	    {"-1", 0, 10, 0, "too small"},
	    {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN, nullptr},
	    {"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX, nullptr},
	    {"9223372036854775808", LLONG_MIN, LLONG_MAX, 0, "too large"},
	    {"-9223372036854775809", LLONG_MIN, LLONG_MAX, 0, "too small"},
	    {"", 0, 10, 0, "invalid"},
	    {"-", 0, 10, 0, "invalid"},
	    {" 1", 0, 10, 0, "invalid"},
	    {"+1", 0, 10, 0, "invalid"},
	    {"1 ", 0, 10, 0, "invalid"},
	    {"1x", 0, 10, 0, "invalid"},
	    {"0x1", 0, 10, 0, "invalid"},
	    {"5", 10, 0, 0, "invalid"},
	    {"010", 0, 10, 10, nullptr},       // decimal, never octal
	    {"-20", -30, -25, 0, "too large"}, // the side is the bound's, not the sign's
	    {"6", 5, 5, 0, "too large"},
	    {"4", 5, 5, 0, "too small"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.s);
		const char *err = "unset";
		EXPECT_EQ(strtonum(row.s, row.min, row.max, &err), row.want);
		if (row.err == nullptr)
			EXPECT_EQ(err, nullptr);
		else
			EXPECT_STREQ(err, row.err);
	}
}

TEST(Strtonum, UnsignedDecimalOrHex)
{
	const struct {
		const char *s;
		unsigned long long max, want;
		const char *err;
	} rows[] = {
	    {"255", 255, 255, nullptr},
	    {"0xff", 255, 255, nullptr},
	    {"0XFF", 255, 255, nullptr},
	    {"256", 255, 0, "too large"},
	    {"0x100", 255, 0, "too large"},
	    {"18446744073709551615", UINT64_MAX, UINT64_MAX, nullptr},
	    {"18446744073709551616", UINT64_MAX, 0, "too large"},
	    {"0x", 255, 0, "invalid"},
	    {"-1", 255, 0, "invalid"},
	    {"0x-1", 255, 0, "invalid"},
	    {"ff", 255, 0, "invalid"},
	    {"1f", 255, 0, "invalid"},
	    {"0x0x1", 255, 0, "invalid"}, // one prefix, not one per parser
	    {"010", 255, 10, nullptr},
	    {" 1", 255, 0, "invalid"},
	    {"+1", 255, 0, "invalid"},
	    {"0x 1", 255, 0, "invalid"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.s);
		const char *err = "unset";
		EXPECT_EQ(strtounum(row.s, row.max, &err), row.want);
		if (row.err == nullptr)
			EXPECT_EQ(err, nullptr);
		else
			EXPECT_STREQ(err, row.err);
	}
}
