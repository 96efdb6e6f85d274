// Running chainpush on a fixture database, with the device reached through
// the ioctl test double or through the driver emulator.
#ifndef CHAINTEST_CHAINRUN_H
#define CHAINTEST_CHAINRUN_H

#include "fakedevice.h"
#include "nssfixture.h"
#include "proc.h"

#include <string>
#include <vector>

namespace chaintest {

struct Outcome {
	zeltest::RunResult r;
	// Test double: "CMD TIMOUT LEN\n" and the payload. Emulator: the
	// payload it kept. Empty when nothing was handed over.
	std::string item;
	std::vector<std::string> spool; // the emulator's files
};

// Options for chainpush on DB under the recording fake DEV; ENV adds to
// the environment (the fake's settings, more preloaded libraries).
zeltest::RunOptions fakeDevice(const std::string &db, const zeltest::FakeDevice &dev,
    const std::vector<std::string> &env = {});

// chainpush -R R ARGS... on DB under the recording fake; ENV as above.
Outcome pushFake(const std::string &db, const std::vector<std::string> &args,
    const std::vector<std::string> &env = {});

// The chainpush command line under the driver emulator, its spool in
// SPOOL: zelemu OPTS --spool SPOOL -- chainpush -R R ARGS...
std::vector<std::string> emuCommand(const std::string &spool,
    const std::vector<std::string> &opts, const std::vector<std::string> &args);

// chainpush under the driver emulator, on DB.
Outcome pushEmu(const std::string &db, const std::vector<std::string> &opts,
    const std::vector<std::string> &args);

// What the emulator kept in SPOOL: the names of its files, and the first
// certificate chain.
void readSpool(const std::string &spool, Outcome *o);

// What the recording fake keeps of a hand-off of the chain blob BLOB.
std::string chainItem(const std::string &blob);

} // namespace chaintest

#endif
