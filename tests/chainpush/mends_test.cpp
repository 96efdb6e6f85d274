// Ends that a real database does not produce on demand, forced through a
// preloaded NSS shim: a chain entry that is not found again or has no
// nickname, and a failing Base64 encoder.
#include "chainrun.h"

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

} // namespace
