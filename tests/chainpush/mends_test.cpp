// Ends that a real database does not produce on demand, forced through a
// preloaded NSS shim: a chain entry that is not found again or has no
// nickname, a failing Base64 encoder, and no chain.
#include "chainrun.h"
#include "rows.h"

#include <gtest/gtest.h>

using namespace zeltest;
using namespace chaintest;

namespace {

TEST(Mends, ChainEntryWithoutNicknameIsStillListed)
{
	Fixtures &fx = Fixtures::get();
	std::string db = fx.internalDb("ec", Cas::All);
	std::vector<Entry> chain = exportChain(db, {{"Server-Cert", serverSubject("ec")},
	    {intNick("ec"), intSubject("ec")}, {rootNick("ec"), rootSubject("ec")}});
	std::string pem = fx.exportCert(db, "Server-Cert", true);
	struct {
		const char *fault;
		size_t entry;
	} rows[] = {{"lost", 1}, {"nonick", 0}};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.fault) + " " + std::to_string(row.entry));
		std::vector<Entry> listed = chain;
		listed[row.entry].nickname = "";
		Outcome o = pushFake(db, {"-U", "U"},
		    {"LD_PRELOAD=" + testBin("libnssfault.so"), std::string("NSSFAULT=") + row.fault,
		        "NSSFAULT_DER=" + fx.file("entry.der", chain[row.entry].der)});
		EXPECT_EQ(o.r.err, "");
		EXPECT_EQ(o.r.status, 0);
		EXPECT_EQ(o.r.out, expectedOut(pem, listed)) << escaped(o.r.out);
		EXPECT_EQ(o.item, chainItem(expectedBlob(chain)));
	}
}

TEST(Mends, NoBase64TextIsFatal)
{
	Outcome o = pushFake(Fixtures::get().internalDb("ec", Cas::All), {"-U", "U"},
	    {"LD_PRELOAD=" + testBin("libnssfault.so"), "NSSFAULT=btoa"});
	EXPECT_EQ(o.r.out, "");
	EXPECT_EQ(o.r.err, "BTOA_DataToAscii failed\n");
	EXPECT_EQ(o.r.status, 1);
	EXPECT_EQ(o.item, "");
}

// The PEM block is out before the chain is built. The nickname carries a
// token label, which need not be the caller's: its control bytes are
// shown escaped, as in every other line that names it.
TEST(Mends, NoChainIsFatalAndNamesTheCertificateEscaped)
{
	struct {
		const char *what;
		std::string user, named;
	} rows[] = {
	    {"plain", "E", "E@R:Server-Cert"},
	    {"clear screen and a window title", "C\x1b[2J\x1b]0;owned\x07",
	        "C\\x1b[2J\\x1b]0;owned\\x07@R:Server-Cert"},
	};
	Fixtures &fx = Fixtures::get();
	eachRow(rows, [&](const auto &row) {
		std::string label = row.user + "@R";
		fx.token(label, "5678", "ec");
		std::string pem = fx.exportCert(fx.tokenDb(), label + ":Server-Cert", true, "5678");
		Outcome o = pushFake(fx.tokenDb(), {"-U", row.user, "-P", "5678"},
		    {"LD_PRELOAD=" + testBin("libnssfault.so"), "NSSFAULT=nochain"});
		EXPECT_EQ(o.r.out, pem) << escaped(o.r.out);
		EXPECT_EQ(o.r.err, "Could not obtain chain for: " + row.named + "\n");
		EXPECT_EQ(o.r.status, 1);
		EXPECT_EQ(o.item, "");
	});
}

} // namespace
