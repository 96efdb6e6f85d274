// Renewal in kvadm: key-import --replace, objects held already, the warnings
// of a plain import, verify against the stored certificate, and expiring.
#include <time.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "credfiles.h"
#include "fakedevice.h"
#include "jsontext.h"
#include "keystore.h"
#include "schemacheck.h"

using zeltest::KeyStore;
using zeltest::RunResult;

namespace {

const time_t kDay = 86400;
const time_t kFarFuture = 4102444799; // 2099-12-31 23:59:59Z

// Keys old and new with certificates; others made per case.
class KvadmRenew : public ::testing::Test {
protected:
	// Shared by every test of the suite: SetUpTestSuite fills it once and the tests add files of
	// their own, such as old.pub, which then stay for the tests after them. Those names must not
	// clash with the ones made here.
	static zeltest::TempDir *dir;
	static time_t oldEnd; // old.crt's end, in 10 days and a half
	static std::string f(const std::string &name) { return *dir / name; }
	static void SetUpTestSuite()
	{
		dir = new zeltest::TempDir;
		time_t now = time(nullptr);
		kvtest::newKey(f("old.key"), "ec");
		kvtest::newKey(f("new.key"), "ec");
		kvtest::newKey(f("other.key"), "rsa");
		// The half day keeps the counts steady. Days left are rounded down, so 10.5 reads as 10
		// for the first twelve hours of a run, while a period of 10 days falls short of the end
		// and one of 11 reaches past it.
		oldEnd = now + 10 * kDay + kDay / 2;
		kvtest::selfSigned(f("old.key"), "old", now - kDay, oldEnd, f("old.crt"));
		kvtest::selfSigned(f("new.key"), "new", now - kDay, kFarFuture, f("new.crt"));
		// This certificate signs none of the others. It stands in the tests for a chain
		// certificate and for one that belongs to no key of u.
		kvtest::selfSigned(f("other.key"), "ca", now - kDay, kFarFuture, f("ca.crt"));
		// This and the next certificate hold the same key and subject as new.crt, so the dates are
		// all that can make them unfit.
		kvtest::selfSigned(f("new.key"), "new", 978307200, 1009843200, f("new-ended.crt"));  // 2001 to 2002
		kvtest::selfSigned(f("new.key"), "new", 4070908800, kFarFuture, f("new-future.crt")); // from 2099
		kvtest::openssl(dir->path(), {"pkey", "-in", "new.key", "-pubout", "-out", "new.pub"});
	}
	static void TearDownTestSuite()
	{
		delete dir;
		dir = nullptr;
	}
	// A store where u holds old.key and old.crt (keys 1 and 2) and v an
	// RSA key of its own (key 3).
	static void oldSet(KeyStore &s)
	{
		// The order of these calls fixes the key numbers that the expected texts spell out.
		// Numbers run through the whole store, not per user: u gets 1 and 2, v gets 3, and the
		// next import by either starts at 4.
		s.ok({"realm-add", "--default", "r"});
		s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
		s.ok({"user-add", "--password-stdin", "r", "v"}, "pw\n");
		s.ok({"key-import", "--password-stdin", "r", "u", f("old.key"), f("old.crt")}, "pw\n");
		s.ok({"key-import", "--password-stdin", "r", "v", f("other.key")}, "pw\n");
	}
};
zeltest::TempDir *KvadmRenew::dir = nullptr;
time_t KvadmRenew::oldEnd = 0;

// Gives a time in UTC as kvadm prints it; the JSON cases pass a format with a T between date and
// time. The result must stay under 32 characters, since strftime leaves the buffer unspecified
// when the text does not fit. The default takes 20.
std::string iso(time_t t, const char *format = "%Y-%m-%d %H:%M:%SZ")
{
	char buf[32];
	struct tm tm;
	strftime(buf, sizeof buf, format, gmtime_r(&t, &tm));
	return buf;
}

// Each row is an import that must be refused with one exact message. A refusal leaves the file of
// the store the same byte for byte, which is why one store can serve all the rows.
TEST_F(KvadmRenew, ReplaceRefusesAnythingButOneKeyAndItsCertificateValidNow)
{
	KeyStore s;
	oldSet(s);
	// Taken after oldSet, whose own imports change the file.
	const std::string bytes = zeltest::readFile(s.path());
	const std::string r = "kvadm: --replace: ";
	// In the rows without a fitting certificate, old.crt and ca.crt hold other keys, so a
	// certificate merely being among the files is not enough. The last two rows do bring one for
	// new.key and fail on its dates alone.
	const struct {
		const char *what;
		std::vector<std::string> files;
		std::string err;
	} rows[] = {
	    {"no private key", {"new.crt"}, r + "the files bring 0 private keys, not one\n"},
	    {"two private keys", {"new.key", "old.key", "new.crt"}, r + "the files bring 2 private keys, not one\n"},
	    {"a public key", {"new.key", "new.crt", "new.pub"},
	        r + f("new.pub") + " brings a public key \"new.pub\"; only a private key, its certificate and the chain are taken\n"},
	    {"no certificate of the key", {"new.key", "old.crt", "ca.crt"},
	        r + "no certificate of the files holds the public key of private key \"new.key\" of " + f("new.key") + "\n"},
	    {"the key alone", {"new.key"},
	        r + "no certificate of the files holds the public key of private key \"new.key\" of " + f("new.key") + "\n"},
	    {"ended", {"new.key", "new-ended.crt"},
	        r + "certificate \"CN=new\" of " + f("new-ended.crt") +
	            " has ended: valid from 2001-01-01 00:00:00Z to 2002-01-01 00:00:00Z\n"},
	    {"not begun", {"new.key", "new-future.crt"},
	        r + "certificate \"CN=new\" of " + f("new-future.crt") +
	            " has not begun: valid from 2099-01-01 00:00:00Z to 2099-12-31 23:59:59Z\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		std::vector<std::string> args = {"key-import", "--replace", "--password-stdin", "r", "u"};
		for (const std::string &name : row.files)
			args.push_back(f(name));
		RunResult res = s.kv(args, "pw\n");
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(res.err, row.err);
		EXPECT_EQ(res.status, 1);
		// Compared inside EXPECT_TRUE so that a failure does not print the whole store twice, as
		// EXPECT_EQ would.
		EXPECT_TRUE(zeltest::readFile(s.path()) == bytes) << "the store changed";
	}
	// A wrong password is refused in the store, which stays as it was too.
	RunResult res = s.kv({"key-import", "--replace", "--password-stdin", "r", "u", f("new.key"), f("new.crt")}, "pW\n");
	// The key and certificate given here are a fit pair, so the password, wrong by the case of one
	// letter, is all that stops the import.
	EXPECT_EQ(res.err, "kvadm: wrong password for \"u\" in realm 1 \"r\"\n");
	EXPECT_EQ(res.status, 1);
	EXPECT_TRUE(zeltest::readFile(s.path()) == bytes) << "the store changed";
}

// The old key, its certificate and a public key of it go; another user's
// key and the user's unrelated certificate stay; privpush then hands over
// the new key.
TEST_F(KvadmRenew, ReplaceRetiresTheOldKeysAndPrivpushHandsOverTheNew)
{
	KeyStore s;
	oldSet(s);
	kvtest::openssl(dir->path(), {"pkey", "-in", "old.key", "-pubout", "-out", "old.pub"});
	s.ok({"key-import", "--password-stdin", "r", "u", f("old.pub"), f("ca.crt")}, "pw\n");
	EXPECT_EQ(s.ok({"key-import", "--replace", "--password-stdin", "r", "u", f("new.key"), f("new.crt"), f("ca.crt")},
	              "pw\n"),
	    "retired key 1: private key \"old.key\"\n"
	    "retired key 2: certificate \"CN=old\"\n"
	    "retired key 4: public key \"old.pub\"\n"
	    "added key 6: private key \"new.key\"\n"
	    "added key 7: certificate \"CN=new\"\n"
	    "already stored as key 5: certificate \"CN=ca\" of " +
	        f("ca.crt") + "\n");
	std::string list = s.ok({"list", "r"});
	for (const char *gone : {"key 1 ", "key 2 ", "key 4 "})
		EXPECT_EQ(list.find(gone), std::string::npos) << gone << list;
	for (const char *kept : {"key 3 ", "key 5 ", "key 6 "})
		EXPECT_NE(list.find(kept), std::string::npos) << kept << list;

	zeltest::FakeDevice dev;
	zeltest::RunOptions opt = dev.options(s.env());
	opt.newSession = true;
	RunResult r = zeltest::run({zeltest::binPath("privpush"), "-R", "r", "-U", "u", "-P", "pw"}, opt);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("\tlabel = new.key\n"), std::string::npos) << r.out;
	EXPECT_TRUE(dev.handedOver());
}

size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

// Renewal after renewal with one intermediate, given twice each time (as
// in a full chain beside the chain): the user holds one private key, its
// certificate and the intermediate once, and expiring names each once. An
// extra copy that a plain import stored is retired by the first renewal.
TEST_F(KvadmRenew, RenewalsKeepEachCertificateOnce)
{
	KeyStore s;
	oldSet(s);
	s.ok({"key-import", "--password-stdin", "r", "u", f("ca.crt"), f("ca.crt")}, "pw\n");
	const int renewals = 30;
	for (int n = 1; n <= renewals; n++) {
		SCOPED_TRACE(n);
		std::string key = "w" + std::to_string(n) + ".key", crt = "w" + std::to_string(n) + ".crt";
		kvtest::newKey(f(key), "ec");
		kvtest::openssl(dir->path(), {"req", "-new", "-key", key, "-subj", "/CN=w" + std::to_string(n), "-out", "w.csr"});
		kvtest::openssl(dir->path(),
		    {"x509", "-req", "-in", "w.csr", "-days", "30", "-CA", "ca.crt", "-CAkey", "other.key", "-out", crt});
		std::string out =
		    s.ok({"key-import", "--replace", "--password-stdin", "r", "u", f(key), f(crt), f("ca.crt"), f("ca.crt")}, "pw\n");
		std::string kept = "already stored as key 4: certificate \"CN=ca\" of " + f("ca.crt") + "\n";
		EXPECT_EQ(count(out, kept), 2u) << out;
		EXPECT_EQ(count(out, "added key "), 2u) << out;
		if (n == 1) {
			EXPECT_EQ(out, "retired key 1: private key \"old.key\"\n"
			               "retired key 2: certificate \"CN=old\"\n"
			               "retired key 5: certificate \"CN=ca\"\n"
			               "added key 6: private key \"w1.key\"\n"
			               "added key 7: certificate \"CN=w1\"\n" +
			                   kept + kept);
		}
	}
	std::string list = s.ok({"list", "r", "u"});
	EXPECT_EQ(count(list, "%type=4"), 1u) << list;
	EXPECT_EQ(count(list, "%type=2"), 2u) << list;
	EXPECT_EQ(count(list, "subject=\"CN=ca\""), 1u) << list;
	EXPECT_EQ(count(list, "subject=\"CN=w30\""), 1u) << list;
	RunResult r = s.kv({"expiring", "--days", "36500", "r", "u"});
	EXPECT_EQ(count(r.out, "subject=\"CN=ca\""), 1u) << r.out;
	EXPECT_EQ(count(r.out, "\n"), 2u) << r.out;
	// The same renewal once more stores nothing: the user holds it all.
	std::string last = "w" + std::to_string(renewals);
	const std::string before = zeltest::readFile(s.path());
	std::string out = s.ok({"key-import", "--replace", "--password-stdin", "r", "u", f(last + ".key"), f(last + ".crt"),
	                           f("ca.crt")},
	    "pw\n");
	EXPECT_EQ(count(out, "already stored as key "), 3u) << out;
	EXPECT_EQ(out.find("retired"), std::string::npos) << out;
	EXPECT_EQ(out.find("added"), std::string::npos) << out;
	EXPECT_TRUE(zeltest::readFile(s.path()) == before) << "the store changed";
}

TEST_F(KvadmRenew, PlainImportStoresNothingTwiceAndWarns)
{
	KeyStore s;
	oldSet(s);
	const std::string bytes = zeltest::readFile(s.path());
	RunResult r = s.kv({"key-import", "--password-stdin", "r", "u", f("old.key"), f("old.crt")}, "pw\n");
	EXPECT_EQ(r.out, "already stored as key 1: private key \"old.key\" of " + f("old.key") +
	                     "\nalready stored as key 2: certificate \"CN=old\" of " + f("old.crt") + "\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(zeltest::readFile(s.path()) == bytes) << "the store changed";

	// Another certificate of the same key is no copy.
	r = s.kv({"key-import", "--password-stdin", "r", "u", f("new.key"), f("new-ended.crt"), f("new-future.crt")}, "pw\n");
	EXPECT_EQ(r.out, "added 3 keys (4-6) for \"u\" in realm 1 \"r\"\n");
	// Warnings go to stderr and hold nothing back: all three objects are stored and the status is
	// 0. The last one appears because old.key, key 1, is still there beside the new private key,
	// key 4.
	EXPECT_EQ(r.err,
	    "kvadm: warning: certificate \"CN=new\" of " + f("new-ended.crt") +
	        " has ended: valid from 2001-01-01 00:00:00Z to 2002-01-01 00:00:00Z\n"
	        "kvadm: warning: certificate \"CN=new\" of " + f("new-future.crt") +
	        " has not begun: valid from 2099-01-01 00:00:00Z to 2099-12-31 23:59:59Z\n"
	        "kvadm: warning: privpush hands over key 1, private key \"old.key\", not the new one; "
	        "key-import --replace retires it\n");
	EXPECT_EQ(r.status, 0);
	// This import brings no private key and its certificate is valid now, so no warning is due,
	// even with both private keys still in the store.
	r = s.kv({"key-import", "--password-stdin", "r", "u", f("new.crt")}, "pw\n");
	EXPECT_EQ(r.out, "added key 7 for \"u\" in realm 1 \"r\"\n");
	EXPECT_EQ(r.err, "");
}

TEST_F(KvadmRenew, VerifyTakesTheStoredCertificate)
{
	KeyStore s;
	oldSet(s);
	time_t end = oldEnd;
	const std::string head = "key 1 key_type=\"ec\" bits=256 label=\"old.key\"\nconsistency: ok\n"
	                         "match: ok, the certificate \"CN=old\" (key 2) holds its public key\n";
	const struct {
		const char *what, *user;
		std::vector<std::string> opts;
		std::string out, err;
		int status;
	} rows[] = {
	    {"a warning exits 0", "u", {}, head + "validity: warning, ends in 10 days, at " + iso(end) + "\n", "", 0},
	    {"a shorter period", "u", {"--days", "10"}, head + "validity: ok, until " + iso(end) + "\n", "", 0},
	    {"no certificate", "v", {},
	        "key 3 key_type=\"rsa\" bits=2048 label=\"other.key\"\nconsistency: ok\n"
	        "match: failed, no certificate given, and none stored holds its public key\n",
	        "kvadm: key 3 of \"v\" in realm 1 \"r\" fails: match\n", 1},
	    {"a bad period", "u", {"--days", "x"}, "", "kvadm: bad number of days \"x\" (0 to 36500)\n", 2},
	    // --strict: a warning has a status of its own; a pass is still 0.
	    {"a warning, strict", "u", {"--strict"}, head + "validity: warning, ends in 10 days, at " + iso(end) + "\n", "", 3},
	    {"no warning, strict", "u", {"--strict", "--days", "10"}, head + "validity: ok, until " + iso(end) + "\n", "", 0},
	    {"a failure, strict", "v", {"--strict"},
	        "key 3 key_type=\"rsa\" bits=2048 label=\"other.key\"\nconsistency: ok\n"
	        "match: failed, no certificate given, and none stored holds its public key\n",
	        "kvadm: key 3 of \"v\" in realm 1 \"r\" fails: match\n", 1},
	    {"no such user", "x", {}, "", "kvadm: no user \"x\" in realm 1 \"r\"\n", 2},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		std::vector<std::string> args = {"verify", "--password-stdin"};
		args.insert(args.end(), row.opts.begin(), row.opts.end());
		args.insert(args.end(), {"r", row.user});
		RunResult r = s.kv(args, "pw\n");
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
	}
}

// The JSON document, read back by a JSON parser, says what the lines say.
TEST_F(KvadmRenew, VerifyJson)
{
	KeyStore s;
	oldSet(s);
	time_t end = oldEnd;
	// The key, the verdict, whether not_before is null, not_after and
	// days_left; then a line a check.
	auto shown = [](const std::string &text) {
		using zeltest::jsonText;
		const nlohmann::json d = nlohmann::json::parse(text);
		std::string out = jsonText(d.at("key")) + " " + jsonText(d.at("verdict")) + " " +
		                  (d.at("not_before").is_null() ? "true" : "false") + " " + jsonText(d.at("not_after")) + " " +
		                  jsonText(d.at("days_left")) + "\n";
		for (const nlohmann::json &c : d.at("checks"))
			out += jsonText(c.at("name")) + " " + jsonText(c.at("result")) + " " + jsonText(c.at("detail")) + "\n";
		return out;
	};
	const struct {
		const char *user;
		std::string cert, shown;
		int status;
	} rows[] = {
	    {"u", "", "1 warning false " + iso(end, "%Y-%m-%dT%H:%M:%SZ") + " 10\nconsistency ok \n"
	        "match ok the certificate \"CN=old\" (key 2) holds its public key\n"
	        "validity warning ends in 10 days, at " + iso(end) + "\n", 0},
	    {"u", f("new-ended.crt"), "1 failed false 2002-01-01T00:00:00Z " + std::to_string(-(int)((time(nullptr) - 1009843200) / kDay) - 1) +
	        "\nconsistency ok \nmatch failed the certificate \"CN=new\" holds another EC key\n"
	        "validity failed expired at 2002-01-01 00:00:00Z\n", 1},
	    {"v", "", "3 failed true null null\nconsistency ok \n"
	        "match failed no certificate given, and none stored holds its public key\n", 1},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.user + (" " + row.cert));
		std::vector<std::string> args = {"verify", "--json", "--password-stdin", "r", row.user};
		if (!row.cert.empty())
			args.push_back(row.cert);
		RunResult r = s.kv(args, "pw\n");
		EXPECT_EQ(r.status, row.status) << r.err;
		EXPECT_EQ(zeltest::schemaFaults("kvadm-verify", r.out), "") << r.out;
		EXPECT_EQ(shown(r.out), row.shown) << r.out;
	}
}

TEST_F(KvadmRenew, ExpiringNeedsNoPasswordAndSaysSoInItsStatus)
{
	KeyStore s;
	oldSet(s);
	s.ok({"user-add", "--password-stdin", "r", "w"}, "pw\n");
	s.ok({"key-import", "--password-stdin", "r", "w", f("new.crt")}, "pw\n");
	time_t end = oldEnd;
	const std::string oldLine = "realm=\"r\" user=\"u\" key=2 subject=\"CN=old\" end_date=" +
	                            iso(end, "%Y-%m-%dT%H:%M:%SZ") + " days_left=10\n";
	const struct {
		std::vector<std::string> args;
		std::string out;
		int status;
		std::string err;
	} rows[] = {
	    {{}, oldLine, 1, ""},
	    {{"r", "u"}, oldLine, 1, ""},
	    {{"r", "w"}, "", 0, ""},
	    {{"--days", "10"}, "", 0, ""},
	    {{"--days", "11"}, oldLine, 1, ""},
	    {{"--json", "r", "w"}, "{\"format\": 1, \"days\": 30, \"expiring\": []}\n", 0, ""},
	    // Errors are 2, as grep's are: a check tells them from a finding.
	    {{"--days", "abc"}, "", 2, "kvadm: bad number of days \"abc\" (0 to 36500)\n"},
	    {{"r", "nobody"}, "", 2, "kvadm: no user \"nobody\" in realm 1 \"r\"\n"},
	    {{"nowhere"}, "", 2, "kvadm: no realm \"nowhere\"\n"},
	    {{"r", "u", "extra"}, "", 2, "usage: kvadm [-s STORE] expiring [--days N] [--json] [REALM [USER]]\n"},
	};
	for (const auto &row : rows) {
		std::vector<std::string> args = {"expiring"};
		args.insert(args.end(), row.args.begin(), row.args.end());
		zeltest::RunOptions opt;
		opt.env = s.env();
		opt.closedStdin = true;
		opt.newSession = true;
		args.insert(args.begin(), zeltest::binPath("kvadm"));
		RunResult r = zeltest::run(args, opt);
		EXPECT_EQ(r.out, row.out) << args.back();
		if (std::find(row.args.begin(), row.args.end(), "--json") != row.args.end()) {
			EXPECT_EQ(zeltest::schemaFaults("kvadm-expiring", r.out), "") << r.out;
		}
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
	}
	// A store that is not there is an error too.
	zeltest::RunOptions missing;
	missing.env = {"KEYVAULT_STORE=" + s.dir() / "absent.db"};
	RunResult gone = zeltest::run({zeltest::binPath("kvadm"), "expiring"}, missing);
	EXPECT_EQ(gone.err, "kvadm: " + s.dir() / "absent.db" + ": no store there (kvadm init makes one)\n");
	EXPECT_EQ(gone.status, 2);
	// An ended certificate is reported too; the JSON reads back.
	EXPECT_EQ(s.kv({"key-import", "--password-stdin", "r", "w", f("new-ended.crt")}, "pw\n").status, 0);
	RunResult r = s.kv({"expiring", "--json", "r", "w"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(zeltest::schemaFaults("kvadm-expiring", r.out), "") << r.out;
	std::string listed;
	const nlohmann::json report = nlohmann::json::parse(r.out);
	for (const nlohmann::json &e : report.at("expiring")) {
		using zeltest::jsonText;
		listed += jsonText(e.at("realm")) + " " + jsonText(e.at("user")) + " " + jsonText(e.at("key")) + " " +
		          jsonText(e.at("subject")) + " " + jsonText(e.at("end_date")) + " " +
		          (e.at("days_left").get<long long>() < -8000 ? "true" : "false") + "\n";
	}
	EXPECT_EQ(listed, "r w 5 CN=new 2002-01-01T00:00:00Z true\n") << r.out;

	// A certificate whose end cannot be read makes the report not whole:
	// the rest is printed, the line names it, and the status is 2.
	ASSERT_EQ(s.addKey("r", "w", "pw", {"%type=uint32:2", "end_date=string:soon"}), 6);
	r = s.kv({"expiring", "r", "w"});
	EXPECT_EQ(r.out.rfind("realm=\"r\" user=\"w\" key=5 ", 0), 0u) << r.out;
	EXPECT_EQ(r.err, "kvadm: key 6 of \"w\" in realm 1 \"r\": a certificate without an end date that can be read\n");
	EXPECT_EQ(r.status, 2);
}

} // namespace
