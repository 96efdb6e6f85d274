// chainpush end to end under the driver emulator: what the administrator
// sees, and the chain blob the emulated driver kept.
#include "chainrun.h"
#include "rows.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zeltest;
using namespace chaintest;

namespace {

// Skipping in SetUp keeps the test body from running, so a build without the emulator reports
// these tests as skipped, not failed.
class UnderEmulator : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!fileExists(binPath("zelemu")))
			GTEST_SKIP() << "zelemu is not built";
	}
};

// Ends in a newline because callers compare it with the whole of standard error. One certificate
// of 900 bytes gives "(1 certificate, 900 bytes)", two give "2 certificates".
std::string took(size_t certs, size_t bytes)
{
	return "zelemu: took certificate chain (" + std::to_string(certs) + " certificate" +
	    (certs == 1 ? "" : "s") + ", " + std::to_string(bytes) + " bytes)\n";
}

// Server certificate first, root last: the listing and the blob are expected in this order. The
// nicknames carry no token prefix, so the row for token E@R spells out its own chain.
const std::vector<Cert> kEcChain = {{"Server-Cert", serverSubject("ec")},
    {intNick("ec"), intSubject("ec")}, {rootNick("ec"), rootSubject("ec")}};

TEST_F(UnderEmulator, BothPathsHandOverTheChain)
{
	Fixtures &fx = Fixtures::get();
	struct {
		const char *what;
		std::function<std::string()> db;
		std::vector<std::string> opts, args;
		std::vector<Cert> chain;
		std::string pin;
		bool quiet;
	} rows[] = {
	    {"internal, rsa, three", [&] { return fx.internalDb("rsa", Cas::All); }, {}, {"-U", "U"},
	        {{"Server-Cert", serverSubject("rsa")}, {intNick("rsa"), intSubject("rsa")},
	            {rootNick("rsa"), rootSubject("rsa")}},
	        "", false},
	    {"internal, self-signed", [&] { return fx.internalDb("ec", Cas::All, true); }, {},
	        {"-U", "U"}, {{"Server-Cert", selfSubject("ec")}}, "", false},
	    {"internal, quiet emulator", [&] { return fx.internalDb("ec", Cas::All); }, {"-q"},
	        {"-U", "U"}, kEcChain, "", true},
	    {"token, ec, three",
	        [&] {
		        fx.token("E@R", "5678", "ec");
		        return fx.tokenDb();
	        },
	        {}, {"-U", "E", "-P", "5678"},
	        {{"E@R:Server-Cert", serverSubject("ec")}, {intNick("ec"), intSubject("ec")},
	            {rootNick("ec"), rootSubject("ec")}},
	        "5678", false},
	    {"token, self-signed",
	        [&] {
		        fx.token("S@R", "1234", "ec", true);
		        return fx.tokenDb();
	        },
	        {}, {"-U", "S", "-P", "1234"}, {{"S@R:Server-Cert", selfSubject("ec")}}, "1234",
	        false},
	};
	eachRow(rows, [&](const auto &row) {
		std::string db = row.db();
		std::vector<Entry> chain = exportChain(db, row.chain, row.pin);
		std::string pem = fx.exportCert(db, row.chain[0].nickname, true, row.pin);
		std::string blob = expectedBlob(chain);
		Outcome o = pushEmu(db, row.opts, row.args);
		EXPECT_EQ(o.r.status, 0);
		EXPECT_EQ(o.r.err, row.quiet ? "" : took(chain.size(), blob.size()));
		EXPECT_EQ(o.r.out, expectedOut(pem, chain)) << escaped(o.r.out);
		EXPECT_EQ(o.spool, std::vector<std::string>{"0001-16.bin"});
		EXPECT_EQ(o.item, blob);
	});
}

TEST_F(UnderEmulator, NothingKeptWhenTheRunStopsShort)
{
	Fixtures &fx = Fixtures::get();
	std::string internal = fx.internalDb("ec", Cas::All);
	fx.token("E@R", "5678", "ec");
	std::vector<Entry> chain = exportChain(internal, kEcChain);
	std::string listing = expectedOut(fx.exportCert(internal, "Server-Cert", true), chain);
	struct {
		const char *what;
		std::string db;
		std::vector<std::string> opts, args;
		std::string out, err;
	} rows[] = {
	    {"driver refuses", internal, {"--fail", "EIO"}, {"-U", "U"}, listing,
	        "zelemu: refused item 16: Input/output error\nioctl failure: Input/output error\n"},
	    {"wrong password", fx.tokenDb(), {}, {"-U", "E", "-P", "1234"}, "",
	        "Could not find: E@R:Server-Cert\n"},
	    {"no such token", internal, {}, {"-U", "Z"}, "", "Could not find: Z@R:Server-Cert\n"},
	};
	eachRow(rows, [&](const auto &row) {
		Outcome o = pushEmu(row.db, row.opts, row.args);
		EXPECT_EQ(o.r.status, 1);
		EXPECT_EQ(o.r.out, row.out);
		EXPECT_EQ(o.r.err, row.err);
		EXPECT_EQ(o.spool, std::vector<std::string>{});
	});
}

} // namespace
