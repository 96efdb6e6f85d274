// The device hand-off, through the ioctl test double: the record's fields,
// the payload the driver sees, and how a refusal is reported.
#include "proc.h"

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

RunOptions fakeDevice(const TempDir &dir, std::vector<std::string> extra = {})
{
	RunOptions opt;
	opt.env = {"LD_PRELOAD=" + libPath("libzelfake.so"), "ZELFAKE_OUT=" + dir / "item",
	    "ASAN_OPTIONS=verify_asan_link_order=0"};
	opt.env.insert(opt.env.end(), extra.begin(), extra.end());
	return opt;
}

TEST(HandOff, FillsTheRecordAndPassesThePayload)
{
	for (int type : {16, 17}) {
		TempDir dir;
		RunResult r = run({testBin("handoffprobe"), std::to_string(type), "payload bytes"},
		    fakeDevice(dir));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "cmd=" + std::to_string(type) + " timout=-1 len=13 dp=payload\n");
		EXPECT_EQ(readFile(dir / "item"), std::to_string(type) + " -1 13\npayload bytes");
	}
}

TEST(HandOff, RefusalIsFatal)
{
	struct {
		std::vector<std::string> env;
		std::string err;
	} rows[] = {
		{{"ZELFAKE_ERRNO=22"}, "ioctl failure: Invalid argument\n"},
		{{"ZELFAKE_ERRNO=12"}, "ioctl failure: Cannot allocate memory\n"},
		{{"ZELFAKE_NODEV=1"}, "ioctl failure: Bad file descriptor\n"},
	};
	for (const auto &row : rows) {
		TempDir dir;
		RunResult r = run({testBin("handoffprobe"), "16", "x"}, fakeDevice(dir, row.env));
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_FALSE(fileExists(dir / "item"));
	}
}

} // namespace
