// The recording fake of the device: libzelfake.so (zelfake.cpp) preloaded
// into a program under test, where it stands in for "/dev/zel" and records
// the one security item handed over. A FakeDevice is the environment that
// puts the fake under a program, and the reading back of what it recorded.
#ifndef ZELTEST_FAKEDEVICE_H
#define ZELTEST_FAKEDEVICE_H

#include <string>
#include <vector>

#include "proc.h"

namespace zeltest {

// Settings for the environment of a run under the fake.
extern const char kFakeNoNode[];         // opening the device node fails with ENOENT
std::string fakeRefusal(int err);        // the hand-off fails with errno ERR

// What the fake records for a hand-off of PAYLOAD with command CMD and the
// timeout the programs use (-1): the line "CMD TIMOUT LEN", then the bytes.
std::string fakeRecord(int cmd, const std::string &payload);

class FakeDevice {
public:
	FakeDevice() = default; // records into a fresh temporary folder
	FakeDevice(const FakeDevice &) = delete;
	FakeDevice &operator=(const FakeDevice &) = delete;

	// Puts the fake under the program that OPT runs, recording here. EXTRA
	// goes into the environment after it; an "LD_PRELOAD=" entry there
	// names more libraries, preloaded after the fake.
	void addTo(RunOptions &opt, const std::vector<std::string> &extra = {}) const;
	RunOptions options(const std::vector<std::string> &extra = {}) const;

	bool opened() const;     // the program opened the device node, failed or not
	// What the program wrote into the device as into a file (the fake's
	// device is one): nothing, for a program that is right.
	std::string written() const;
	bool handedOver() const; // an item was recorded
	// The recorded item whole, as fakeRecord() spells it; "" when none.
	std::string item() const;
	// The recorded item split after its first line; false when there is no
	// item or no line.
	bool itemParts(std::string *line, std::string *payload) const;

private:
	TempDir dir_;
};

} // namespace zeltest

#endif
