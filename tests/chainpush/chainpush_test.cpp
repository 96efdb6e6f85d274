// chainpush as an administrator runs it in a folder of NSS databases: the
// PEM block, the chain listing, the blob the driver receives, and every
// end that stops short of the hand-off.
#include "chainrun.h"
#include "rows.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zeltest;
using namespace chaintest;

namespace {

struct ChainRow {
	const char *what;
	std::function<std::string()> db; // builds what the row needs
	std::vector<std::string> args;
	std::vector<Cert> chain;         // as listed, server first
	std::string pin;                 // for certutil, on a token that needs a login
};

// Runs each row and checks standard output, standard error, the status and
// the item handed over, byte for byte, against what certutil exports.
void checkChains(const std::vector<ChainRow> &rows)
{
	eachRow(rows, [](const ChainRow &row) {
		std::string db = row.db();
		std::vector<Entry> chain = exportChain(db, row.chain, row.pin);
		std::string pem = Fixtures::get().exportCert(db, row.chain[0].nickname, true, row.pin);
		Outcome o = pushFake(db, row.args);
		EXPECT_EQ(o.r.err, "");
		EXPECT_EQ(o.r.status, 0);
		EXPECT_EQ(o.r.out, expectedOut(pem, chain)) << escaped(o.r.out);
		EXPECT_EQ(o.item, chainItem(expectedBlob(chain)));
	});
}

std::function<std::string()> internal(const char *alg, Cas cas = Cas::All, bool self = false)
{
	return [=] { return Fixtures::get().internalDb(alg, cas, self); };
}

std::function<std::string()> onToken(const char *label, const char *pin, const char *alg,
    bool self = false)
{
	return [=] {
		Fixtures::get().token(label, pin, alg, self);
		return Fixtures::get().tokenDb();
	};
}

TEST(InternalPath, ListsAndHandsOverTheChain)
{
	checkChains({
	    {"rsa, three certificates", internal("rsa"), {"-U", "U"},
	        {{"Server-Cert", serverSubject("rsa")}, {intNick("rsa"), intSubject("rsa")},
	            {rootNick("rsa"), rootSubject("rsa")}}, ""},
	    {"ec, three certificates", internal("ec"), {"-U", "U"},
	        {{"Server-Cert", serverSubject("ec")}, {intNick("ec"), intSubject("ec")},
	            {rootNick("ec"), rootSubject("ec")}}, ""},
	    {"self-signed, one certificate", internal("ec", Cas::All, true), {"-U", "U"},
	        {{"Server-Cert", selfSubject("ec")}}, ""},
	    // NSS lists what it finds: no issuer, a chain of one; no root, two.
	    {"intermediate missing", internal("rsa", Cas::NoIntermediate), {"-U", "U"},
	        {{"Server-Cert", serverSubject("rsa")}}, ""},
	    {"root missing", internal("ec", Cas::NoRoot), {"-U", "U"},
	        {{"Server-Cert", serverSubject("ec")}, {intNick("ec"), intSubject("ec")}}, ""},
	    // The internal token needs no login: a -P password is never asked for.
	    {"password given", internal("ec"), {"-U", "U", "-P", "unused"},
	        {{"Server-Cert", serverSubject("ec")}, {intNick("ec"), intSubject("ec")},
	            {rootNick("ec"), rootSubject("ec")}}, ""},
	});
}

TEST(TokenPath, ListsAndHandsOverTheChain)
{
	checkChains({
	    {"rsa, three certificates", onToken("U@R", "1234", "rsa"), {"-U", "U", "-P", "1234"},
	        {{"U@R:Server-Cert", serverSubject("rsa")}, {intNick("rsa"), intSubject("rsa")},
	            {rootNick("rsa"), rootSubject("rsa")}},
	        "1234"},
	    {"ec, three certificates", onToken("E@R", "5678", "ec"), {"-U", "E", "-P", "5678"},
	        {{"E@R:Server-Cert", serverSubject("ec")}, {intNick("ec"), intSubject("ec")},
	            {rootNick("ec"), rootSubject("ec")}},
	        "5678"},
	    {"self-signed, one certificate", onToken("S@R", "1234", "ec", true),
	        {"-U", "S", "-P", "1234"}, {{"S@R:Server-Cert", selfSubject("ec")}}, "1234"},
	    // No login needed: without -P and without a terminal, nothing is asked.
	    {"token without login", [] { return Fixtures::get().friendlyDb(); }, {"-U", "F"},
	        {{"F@R:Server-Cert", serverSubject("ec")}, {intNick("ec"), intSubject("ec")},
	            {rootNick("ec"), rootSubject("ec")}},
	        "1234"},
	});
}

TEST(Failures, EndWithOneLineAndNoHandOff)
{
	const std::string longUser(70, 'u');
	struct {
		const char *what;
		std::function<std::string()> db;
		std::vector<std::string> args;
		std::string out, err;
	} rows[] = {
	    {"no such token, internal database", internal("ec"), {"-U", "Z"}, "",
	        "Could not find: Z@R:Server-Cert\n"},
	    {"no such token, token database", onToken("E@R", "5678", "ec"), {"-U", "Z", "-P", "x"},
	        "", "Could not find: Z@R:Server-Cert\n"},
	    // Longer than any token name may be: named in full, not cut short.
	    {"long identity", internal("ec"), {"-U", longUser}, "",
	        "Could not find: " + longUser + "@R:Server-Cert\n"},
	    {"internal token without the certificate", [] { return Fixtures::get().tokenDb(); },
	        {"-U", "N"}, "could not find certificate named \"N@R:Server-Cert\"", ""},
	    {"token without the certificate", onToken("X@R", "1234", ""), {"-U", "X", "-P", "1234"},
	        "", "Could not find: X@R:Server-Cert\n"},
	    // Offered once: a retry gets no password, so the login ends.
	    {"wrong password", onToken("E@R", "5678", "ec"), {"-U", "E", "-P", "1234"}, "",
	        "Could not find: E@R:Server-Cert\n"},
	    {"empty password", onToken("E@R", "5678", "ec"), {"-U", "E", "-P", ""}, "",
	        "Could not find: E@R:Server-Cert\n"},
	    {"no password and no terminal", onToken("E@R", "5678", "ec"), {"-U", "E"}, "",
	        "Error opening input terminal for read\nCould not find: E@R:Server-Cert\n"},
	    {"unreadable databases",
	        [] {
		        std::string db = Fixtures::get().folder("garbage");
		        writeFile(db + "/cert9.db", "not a database\n");
		        writeFile(db + "/key4.db", "not a database\n");
		        return db;
	        },
	        {"-U", "U"}, "", "NSS_Initialize error\n"},
	};
	eachRow(rows, [&](const auto &row) {
		Outcome o = pushFake(row.db(), row.args);
		EXPECT_EQ(o.r.out, row.out);
		EXPECT_EQ(o.r.err, row.err);
		EXPECT_EQ(o.r.status, 1);
		EXPECT_EQ(o.item, "");
	});
}

TEST(Failures, RefusedHandOffAfterTheWholeListing)
{
	std::string db = Fixtures::get().internalDb("ec", Cas::All);
	std::vector<Entry> chain = exportChain(db, {{"Server-Cert", serverSubject("ec")},
	    {intNick("ec"), intSubject("ec")}, {rootNick("ec"), rootSubject("ec")}});
	std::string out = expectedOut(Fixtures::get().exportCert(db, "Server-Cert", true), chain);
	struct {
		std::string env, err;
	} rows[] = {
	    {kFakeNoNode, "ioctl failure: Bad file descriptor\n"},
	    {fakeRefusal(5), "ioctl failure: Input/output error\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.env);
		Outcome o = pushFake(db, {"-U", "U"}, {row.env});
		EXPECT_EQ(o.r.out, out);
		EXPECT_EQ(o.r.err, row.err);
		EXPECT_EQ(o.r.status, 1);
		EXPECT_EQ(o.item, "");
	}
}

TEST(ChainPassword, MinusPCopyIsGoneBeforeTheHandOff)
{
	// On the internal token NSS never asks for the password: our copy
	// is the only one there is. The search runs at the hand-off.
	const std::string canary = "Canary-4f1d27a9";
	std::string hex;
	for (unsigned char c : canary) {
		char h[3];
		snprintf(h, sizeof h, "%02x", c);
		hex += h;
	}
	std::string db = Fixtures::get().internalDb("ec", Cas::All);
	TempDir out;
	FakeDevice dev;
	RunOptions opt = fakeDevice(db, dev);
	// Ahead of the fake, so that it sees the hand-off first.
	for (std::string &e : opt.env)
		if (e.rfind("LD_PRELOAD=", 0) == 0)
			e = "LD_PRELOAD=" + testBin("libmemscan.so") + ":" + e.substr(11);
	opt.env.insert(opt.env.end(), {"MEMSCAN_HEX=" + hex, "MEMSCAN_OUT=" + out / "scan"});
	RunResult r = run({binPath("chainpush"), "-R", kRealm, "-U", "U", "-P", canary}, opt);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(dev.handedOver());
	ASSERT_TRUE(fileExists(out / "scan"));
	EXPECT_EQ(readFile(out / "scan"), "absent\n");
}

} // namespace
