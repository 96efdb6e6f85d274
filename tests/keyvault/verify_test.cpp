// kvadm verify: the key that privpush would hand over, checked for
// consistency and against its certificate before anything is loaded.
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credfiles.h"
#include "fakedevice.h"
#include "keystore.h"

using zeltest::KeyStore;
using zeltest::RunResult;

namespace {

// Seconds in a day. The certificates below get their start and end dates as offsets from the
// current time in this unit.
const time_t kDay = 86400;

// Formats t in UTC through gmtime_r, so the result does not depend on the time zone of the machine
// running the tests. The text takes 20 characters and a NUL, which fits buf for four-digit years,
// and has the same layout as the dates in the expected "validity" lines.
std::string isoTime(time_t t)
{
	char buf[32];
	struct tm tm;
	strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", gmtime_r(&t, &tm));
	return buf;
}

// Two RSA keys and an EC key; certificates are made per case.
class KvadmVerify : public ::testing::Test {
protected:
	// Shared by the tests of the suite, so the three keys are generated once. The tests write
	// their certificates into it too and reuse names such as a.crt, so a test must make the
	// certificates it reads.
	static zeltest::TempDir *dir;
	// Full path of a file in the shared directory. It dereferences dir, so it works only between
	// SetUpTestSuite and TearDownTestSuite.
	static std::string f(const std::string &name) { return *dir / name; }
	static void SetUpTestSuite()
	{
		// Must come before the first newKey, because f() builds its paths from dir.
		dir = new zeltest::TempDir;
		kvtest::newKey(f("a.pem"), "rsa");
		kvtest::newKey(f("b.pem"), "rsa");
		kvtest::newKey(f("c.pem"), "ec");
	}
	static void TearDownTestSuite()
	{
		delete dir;
		dir = nullptr;
	}
};
zeltest::TempDir *KvadmVerify::dir = nullptr;

const time_t kFarFuture = 4102444799; // 2099-12-31 23:59:59Z

TEST_F(KvadmVerify, OneLinePerCheckAndOneLineForWhatFailed)
{
	time_t now = time(nullptr);
	kvtest::selfSigned(f("a.pem"), "a", now - kDay, kFarFuture, f("a.crt"));
	kvtest::selfSigned(f("a.pem"), "a", now - kDay, kFarFuture, f("a.der"), true);
	kvtest::selfSigned(f("b.pem"), "b", now - kDay, kFarFuture, f("b.crt"));
	kvtest::selfSigned(f("c.pem"), "c", now - kDay, kFarFuture, f("c.crt"));
	kvtest::selfSigned(f("a.pem"), "a", 978307200, 1009843200, f("expired.crt")); // 2001 to 2002
	kvtest::selfSigned(f("b.pem"), "b", 978307200, 1009843200, f("b-expired.crt"));
	kvtest::selfSigned(f("a.pem"), "a", 4070908800, kFarFuture, f("future.crt")); // from 2099
	time_t soon = now + 10 * kDay + kDay / 2;
	kvtest::selfSigned(f("a.pem"), "a", now - kDay, soon, f("soon.crt"));

	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	for (const char *user : {"u", "v", "w"})
		s.ok({"user-add", "--password-stdin", "r", user}, "pw\n");
	// u: a certificate, then the key privpush hands over, then another.
	s.ok({"key-import", "--password-stdin", "r", "u", f("a.crt"), f("a.pem"), f("b.pem")}, "pw\n");
	// v: no private key. w: a's key stored raw with one byte of its
	// private exponent changed, which key-add takes as it is.
	s.ok({"key-import", "--password-stdin", "r", "v", f("a.crt")}, "pw\n");
	zeltest::writeFile(f("raw.txt"), kvtest::rsaListLine(f("a.pem"), true));
	s.ok({"key-add", "--password-stdin", "--from", f("raw.txt"), "r", "w"}, "pw\n");

	const std::string keyA = "key 2 key_type=\"rsa\" bits=2048 label=\"a.pem\"\nconsistency: ok\n";
	const std::string matchA = "match: ok, the certificate \"CN=a\" holds its public key\n";
	const std::string until = "validity: ok, until 2099-12-31 23:59:59Z\n";
	const std::string failsU = "kvadm: key 2 of \"u\" in realm 1 \"r\" fails: ";
	const struct {
		const char *what, *user, *cert;
		std::string input, out, err;
		int status;
	} rows[] = {
	    {"a match", "u", "a.crt", "pw\n", keyA + matchA + until, "", 0},
	    {"a match, DER", "u", "a.der", "pw\n", keyA + matchA + until, "", 0},
	    // u holds a.crt as key 1, which verify takes without a file.
	    {"the key alone", "u", nullptr, "pw\n",
	        keyA + "match: ok, the certificate \"CN=a\" (key 1) holds its public key\n" + until, "", 0},
	    {"another key, same algorithm", "u", "b.crt", "pw\n",
	        keyA + "match: failed, the certificate \"CN=b\" holds another RSA key\n" + until, failsU + "match\n", 1},
	    {"another algorithm", "u", "c.crt", "pw\n",
	        keyA + "match: failed, the certificate \"CN=c\" holds a key of type EC, not RSA\n" + until, failsU + "match\n", 1},
	    {"expired", "u", "expired.crt", "pw\n", keyA + matchA + "validity: failed, expired at 2002-01-01 00:00:00Z\n",
	        failsU + "validity\n", 1},
	    {"not yet valid", "u", "future.crt", "pw\n", keyA + matchA + "validity: failed, not valid before 2099-01-01 00:00:00Z\n",
	        failsU + "validity\n", 1},
	    {"another key and expired", "u", "b-expired.crt", "pw\n",
	        keyA + "match: failed, the certificate \"CN=b\" holds another RSA key\n" +
	            "validity: failed, expired at 2002-01-01 00:00:00Z\n",
	        failsU + "match, validity\n", 1},
	    {"ends within 30 days", "u", "soon.crt", "pw\n",
	        keyA + matchA + "validity: warning, ends in 10 days, at " + isoTime(soon) + "\n", "", 0},
	    {"inconsistent, stored raw", "w", "a.crt", "pw\n",
	        "key 5 key_type=\"rsa\" bits=2048 label=\"raw\"\n"
	        "consistency: failed, the key's private part does not match its public part\n" + matchA + until,
	        "kvadm: key 5 of \"w\" in realm 1 \"r\" fails: consistency\n", 1},
	    {"no private key", "v", "a.crt", "pw\n", "", "kvadm: no private key of \"v\" in realm 1 \"r\"\n", 2},
	    {"wrong password", "u", "a.crt", "pW\n", "", "kvadm: wrong password for \"u\" in realm 1 \"r\"\n", 2},
	    {"not a certificate", "u", "a.pem", "pw\n", "", "kvadm: " + f("a.pem") + ": no certificate that can be read\n", 2},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		std::vector<std::string> args = {"verify", "--password-stdin", "r", row.user};
		if (row.cert != nullptr)
			args.push_back(f(row.cert));
		RunResult r = s.kv(args, row.input);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
	}
}

// verify checks the key that privpush hands over: the first private key
// that opens, in id order, past a damaged one.
TEST_F(KvadmVerify, ChecksTheKeyThatPrivpushHandsOver)
{
	// A new store, so ids start again at 1: c.pem is key 1, a.pem key 2 and b.pem key 3.
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	s.ok({"key-import", "--password-stdin", "r", "u", f("c.pem"), f("a.pem"), f("b.pem")}, "pw\n");
	// Damages key 1, the EC key. The first private key that still opens is then key 2, a.pem, and
	// b.pem stays behind it to show that the search stops there.
	s.tamper(1);
	// Made again here, so that this test also passes when it is run without the one above.
	kvtest::selfSigned(f("a.pem"), "a", time(nullptr) - kDay, kFarFuture, f("a.crt"));

	EXPECT_EQ(s.ok({"verify", "--password-stdin", "r", "u", f("a.crt")}, "pw\n"),
	    "key 1: does not open (a damaged record), passed over as the loader does\n"
	    "key 2 key_type=\"rsa\" bits=2048 label=\"a.pem\"\n"
	    "consistency: ok\n"
	    "match: ok, the certificate \"CN=a\" holds its public key\n"
	    "validity: ok, until 2099-12-31 23:59:59Z\n");

	zeltest::FakeDevice dev;
	// The options are built from the store's environment, so privpush reads the same damaged store
	// that verify has just read.
	zeltest::RunOptions opt = dev.options(s.env());
	opt.newSession = true;
	// The same realm, user and password as in the verify call: both programs must settle on key 2.
	RunResult r = zeltest::run({zeltest::binPath("privpush"), "-R", "r", "-U", "u", "-P", "pw"}, opt);
	EXPECT_EQ(r.status, 0) << r.err;
	// Key #1 fails to open and shows its header alone; #2 goes over.
	EXPECT_EQ(r.out.rfind("Key #1\n--------\nKey #2\n--------\n", 0), 0u) << r.out;
	// Key 3 would open too, but nothing after the first key that opens may be listed.
	EXPECT_EQ(r.out.find("Key #3"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\tlabel = a.pem\n"), std::string::npos) << r.out;
	EXPECT_TRUE(dev.handedOver());
}

} // namespace
