// The spool's item file names, as the emulator writes them and its helper
// lists them: every other name in the folder is not an item.
#include "spoolname.h"

#include <gtest/gtest.h>

namespace {

TEST(SpoolName, ReadsItemNamesOnly)
{
	const struct {
		const char *name;
		int ok;
		uint64_t seq;
		int type;
	} rows[] = {
	    {"0001-16.bin", 1, 1, 16},
	    {"0042-17.bin", 1, 42, 17},
	    {"12345-9999.bin", 1, 12345, 9999},
	    {"00000000000000000000000007-16.bin", 1, 7, 16}, // a width of its own
	    {"9999999999999999999-16.bin", 1, ZELEMU_SEQ_MAX, 16},
	    {"10000000000000000000-16.bin", 0, 0, 0}, // past 64 bits' decimal reach
	    {"001-16.bin", 0, 0, 0},                  // fewer than four digits
	    {"0001-.bin", 0, 0, 0},
	    {"0001-12345.bin", 0, 0, 0},
	    {"0001-16.bin~", 0, 0, 0},
	    {"0001-16", 0, 0, 0},
	    {"0x01-16.bin", 0, 0, 0},
	    {"0001-0x1.bin", 0, 0, 0},
	    {"+0001-16.bin", 0, 0, 0},
	    {" 0001-16.bin", 0, 0, 0},
	    {"0001--16.bin", 0, 0, 0},
	    {".zelemu-next", 0, 0, 0},
	    {"", 0, 0, 0},
	};
	for (const auto &r : rows) {
		uint64_t seq = 0;
		int type = 0;
		EXPECT_EQ(spoolParseName(r.name, &seq, &type), r.ok) << r.name;
		if (r.ok) {
			EXPECT_EQ(seq, r.seq) << r.name;
			EXPECT_EQ(type, r.type) << r.name;
		}
	}
	// What the emulator writes, it reads back.
	char name[32];
	spoolFormatName(name, ZELEMU_SEQ_MAX, 17);
	uint64_t seq = 0;
	int type = 0;
	ASSERT_EQ(spoolParseName(name, &seq, &type), 1) << name;
	EXPECT_EQ(seq, ZELEMU_SEQ_MAX);
	EXPECT_EQ(type, 17);
}

} // namespace
