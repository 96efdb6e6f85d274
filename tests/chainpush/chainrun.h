// Running chainpush on a fixture database, with the device reached through
// the ioctl test double or through the driver emulator.
#ifndef CHAINTEST_CHAINRUN_H
#define CHAINTEST_CHAINRUN_H

#include "nssfixture.h"
#include "proc.h"

#include <string>
#include <vector>

namespace chaintest {

// chainpush frees nothing by design; LeakSanitizer would report what NSS
// holds at exit. Only chainpush runs get this, never the test helpers.
constexpr const char *kChainpushAsan = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

struct Outcome {
	zeltest::RunResult r;
	// Test double: "CMD TIMOUT LEN\n" and the payload. Emulator: the
	// payload it kept. Empty when nothing was handed over.
	std::string item;
	std::vector<std::string> spool; // the emulator's files
};

// Options for chainpush on DB with the test double recording into ITEM.
zeltest::RunOptions fakeDevice(const std::string &db, const std::string &item);

// chainpush -R R ARGS... on DB; ENV adds to the environment (ZELFAKE_*).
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

// The recorded security item for a chain blob.
std::string chainItem(const std::string &blob);

// The certificates of a chain as the run on DB should list them: the
// listed nickname, the subject, and the DER that certutil exports for the
// nickname (PIN for a certificate on a token that needs a login).
struct Cert {
	std::string nickname;
	std::string subject;
};
std::vector<Entry> exportChain(const std::string &db, const std::vector<Cert> &certs,
    const std::string &pin = "");

} // namespace chaintest

#endif
