// The device hand-off, through the ioctl test double: the record's fields,
// the payload the driver sees, and how a refusal is reported.
#include "fakedevice.h"
#include "proc.h"

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

// Runs the handoffprobe program against a fresh fake device for each case, compares its output,
// error text and exit status, and then asks the device what it received. One test covers accepted
// items, the other hand-offs that end the process.
TEST(HandOff, FillsTheRecordAndPassesThePayload)
{
	for (int type : {16, 17}) {
		SCOPED_TRACE("item type " + std::to_string(type));
		FakeDevice dev;
		RunResult r = run({testBin("handoffprobe"), std::to_string(type), "payload bytes"},
		    dev.options());
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "cmd=" + std::to_string(type) + " timout=-1 len=13 dp=payload\n");
		// The device's text holds type, timeout and length on one line, then the payload; "payload
		// bytes" is 13 bytes long, hence the 13.
		EXPECT_EQ(dev.item(), std::to_string(type) + " -1 13\npayload bytes");
	}
}

TEST(HandOff, RefusalIsFatalAndWipesThePayload)
{
	struct {
		std::vector<std::string> env;
		std::string err;
	} rows[] = {
		{{fakeRefusal(22)}, "ioctl failure: Invalid argument\n"},
		{{fakeRefusal(12)}, "ioctl failure: Cannot allocate memory\n"},
		{{kFakeNoNode}, "ioctl failure: Bad file descriptor\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.env[0]);
		FakeDevice dev;
		RunResult r = run({testBin("handoffprobe"), "17", "key bytes"}, dev.options(row.env));
		EXPECT_EQ(r.out, "payload at exit: wiped\n");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_FALSE(dev.handedOver());
	}
}

} // namespace
