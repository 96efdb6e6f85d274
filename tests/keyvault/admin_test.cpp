// kvadm's administration as an administrator meets it: help and version,
// one realm a label, password changes, and the listing for machines and
// beside a token.
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <keyvault.h>

#include "fakedevice.h"
#include "jsontext.h"
#include "keystore.h"
#include "rows.h"
#include "schemacheck.h"
#include "nvprint.h"

using zeltest::KeyStore;
using zeltest::RunResult;

namespace {

// Runs kvadm, and privpush beside it, as separate processes and checks their output, their status
// and what became of the store. Most tests build a store of their own through KeyStore, act on it
// with kvadm, and then confirm the result by another route: SQL on the file, a login through the
// library, the item privpush hands to a fake device, or the output of other tools. This helper
// serves the help test, which needs no store. Before the library is used directly, use() is called
// on the store, and crypto_init() follows it.
RunResult kvadm(const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {zeltest::binPath("kvadm")};
	argv.insert(argv.end(), args.begin(), args.end());
	zeltest::RunOptions opt;
	// Without a controlling terminal kvadm cannot stop and wait at a password prompt on the
	// terminal the tests were started from.
	opt.newSession = true;
	return zeltest::run(argv, opt);
}

TEST(KvadmHelp, HelpAndVersionOnStandardOutputWithStatusZero)
{
	const std::string synopsis = kvadm({}).err; // what a bare kvadm shows on standard error
	ASSERT_EQ(synopsis.rfind("usage: kvadm [-s STORE] init\n", 0), 0u) << synopsis;
	const std::string version = std::string("kvadm (zel) ") + ZEL_VERSION + "\n";
	const std::string realmAdd = "usage: kvadm [-s STORE] realm-add [--default] LABEL\n";
	// A command's help: its synopsis, then a line for each of its options.
	const std::string realmAddHelp = realmAdd + "\n"
	                                            "  --default         realm-add: the new realm becomes the default\n"
	                                            "  --help            this text\n";
	const std::string stdinLine = "  --password-stdin  passwords from standard input, one a line\n";
	struct Row {
		std::vector<std::string> args;
		std::string out; // "@SYN" stands for the whole synopsis, and the help after it
		std::string err;
		int status;
	} rows[] = {
		{{"--help"}, "@SYN", "", 0},
		{{"-h"}, "@SYN", "", 0},
		{{"-s", "/nowhere/kv.db", "--help"}, "@SYN", "", 0},
		{{"--version"}, version, "", 0},
		{{"realm-add", "--help"}, realmAddHelp, "", 0},
		{{"realm-add", "--default", "--help", "x"}, realmAddHelp, "", 0},
		{{"user-passwd", "--help"},
		    "usage: kvadm [-s STORE] user-passwd [--password-stdin] [--kdf SPEC] REALM USER\n\n" + stdinLine +
		        "  --kdf SPEC        derivation of a new password: scrypt[:N:R:P] or\n"
		        "                    pbkdf2[:ITERATIONS]; else $KEYVAULT_KDF, else the\n"
		        "                    default (user-add) or the user's own (user-passwd)\n"
		        "  --help            this text\n",
		    "", 0},
		{{"key-add", "--help"},
		    "usage: kvadm [-s STORE] key-add [--password-stdin] REALM USER NAME=TYPE:VALUE...\n"
		    "       kvadm [-s STORE] key-add [--password-stdin] --from LISTFILE REALM USER\n\n" + stdinLine +
		        "  --from LISTFILE   key-add: one attribute list a line\n"
		        "  --help            this text\n",
		    "", 0},
		{{"init", "--help"}, "usage: kvadm [-s STORE] init\n\n  --help            this text\n", "", 0},
		{{"export", "--help"},
		    "usage: kvadm [-s STORE] export [--password-stdin] REALM USER [KEY...]\n\n" + stdinLine +
		        "  --help            this text\n",
		    "", 0},
		{{"relabel", "--help"},
		    "usage: kvadm [-s STORE] relabel [--password-stdin] REALM USER KEY TEXT\n\n" + stdinLine +
		        "  --help            this text\n",
		    "", 0},
		// getopt_long's rule, as in our other programs: a long name may be
		// cut to a prefix that names it alone.
		{{"realm-add", "--he", "x"}, realmAddHelp, "", 0},
		{{"--vers"}, version, "", 0},
		// Help takes no value, like any other option without one.
		{{"realm-add", "--help=x"}, "", "kvadm: realm-add: option --help takes no value\n" + realmAdd, 1},
		{{"--version=2"}, "", "kvadm: option --version takes no value\n" + synopsis, 1},
		// Short options cluster, and -h ends kvadm before -s is read.
		{{"-hs", "x"}, "@SYN", "", 0},
		{{"--=x"}, "", "kvadm: unknown option --=x\n" + synopsis, 1},
	};
	zeltest::eachRow(rows, [](const Row &row) { return zeltest::commandRowName("kvadm", row.args); }, [&](const Row &row) {
		RunResult r = kvadm(row.args);
		if (row.out == "@SYN") {
			EXPECT_EQ(r.out.substr(0, synopsis.size()), synopsis);
			EXPECT_NE(r.out.find("\n       kvadm --help | --version\n"), std::string::npos) << r.out;
			EXPECT_NE(r.out.find("\n  --force "), std::string::npos) << r.out;
		} else {
			EXPECT_EQ(r.out, row.out);
		}
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
	});
	// Help that cannot be written is a failure, not a silent loss.
	zeltest::RunOptions full;
	full.stdoutPath = "/dev/full";
	RunResult r = zeltest::run({zeltest::binPath("kvadm"), "--help"}, full);
	EXPECT_EQ(r.err, "kvadm: cannot write to standard output: No space left on device\n");
	EXPECT_EQ(r.status, 1);
}

// SQL run on the store behind kvadm's back; the SQLite result code.
int storeSql(const KeyStore &s, const std::string &sql)
{
	sqlite3 *db = nullptr;
	int rc = sqlite3_open_v2(s.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
	// Without extended codes SQLite reports a plain SQLITE_CONSTRAINT, and the caller could not
	// tell a broken unique index from any other constraint.
	sqlite3_extended_result_codes(db, 1);
	if (rc == SQLITE_OK)
		rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
	// SQLite usually hands out a handle even when opening fails, so the close is needed on both
	// paths; on a null handle it does nothing.
	sqlite3_close(db);
	return rc;
}

// One text from the store, "" when there is none.
std::string storeText(const KeyStore &s, const std::string &sql)
{
	sqlite3 *db = nullptr;
	sqlite3_stmt *st = nullptr;
	std::string out;
	if (sqlite3_open_v2(s.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
	    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
		out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
	// The statement goes first, because sqlite3_close() refuses a connection that still has one.
	// Both calls accept null, so a failure at any earlier step ends here too, and the text has
	// already been copied into the result.
	sqlite3_finalize(st);
	sqlite3_close(db);
	return out;
}

// A new store holds a label once, whoever writes it; a store made before
// the label index may hold one twice, and must still open and list.
TEST(KvadmRealms, ALabelNamesOneRealmInNewAndOldStores)
{
	KeyStore fresh;
	fresh.ok({"realm-add", "prod"});
	// The insert bypasses kvadm's own check, so the refusal has to come from the index in the
	// database.
	EXPECT_EQ(storeSql(fresh, "INSERT INTO realms(label) VALUES ('prod')"), SQLITE_CONSTRAINT_UNIQUE);

	KeyStore old;
	old.ok({"realm-add", "prod"});
	// Dropping the index gives the state of an older store; the second "prod" then goes in as
	// realm 2.
	ASSERT_EQ(storeSql(old, "DROP INDEX realms_label; INSERT INTO realms(label) VALUES ('prod')"), SQLITE_OK);
	EXPECT_EQ(old.ok({"list"}), "no default realm (kvadm realm-default LABEL chooses one)\n"
	                            "realm 1 \"prod\"\nrealm 2 \"prod\"\n");
	std::string before = zeltest::readFile(old.path());
	// The refused realm already exists and --default is given too, so this also shows that the
	// default is not moved on the way to the error. The file is compared byte for byte, inside
	// EXPECT_TRUE so that a failure does not print two databases.
	RunResult r = old.kv({"realm-add", "--default", "prod"});
	EXPECT_EQ(r.err, "kvadm: realm 1 \"prod\" exists\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(zeltest::readFile(old.path()) == before);
	// Of two realms with the same label the one with the lower id is taken, in this command as in
	// the refusal above.
	EXPECT_EQ(old.ok({"realm-default", "prod"}), "realm 1 \"prod\" is the default\n");
	old.use();
	crypto_handle_t h = nullptr;
	ASSERT_EQ(crypto_init(&h), 0);
	std::vector<std::string> labels;
	// The walk starts from -1, and each call moves id on to the next realm until a nonzero result
	// ends it. The keys in openedKeys() are walked the same way.
	for (int id = -1; crypto_realm_next_id(h, &id) == 0;) {
		char *label = nullptr;
		EXPECT_EQ(crypto_realm_label(h, id, &label), 0);
		labels.push_back(label ? label : "");
	}
	EXPECT_EQ(labels, (std::vector<std::string>{"prod", "prod"}));
	crypto_fini(h);
}

// Every key of USER as the library hands it back after a login with
// PASSWORD, by id; empty when the login fails.
std::map<int, std::string> openedKeys(const KeyStore &s, const std::string &user, const std::string &password)
{
	s.use();
	crypto_handle_t h = nullptr;
	std::map<int, std::string> keys;
	EXPECT_EQ(crypto_init(&h), 0);
	if (crypto_login(h, user.c_str(), password.c_str()) == 0) {
		for (int id = -1; crypto_key_next_id(h, &id) == 0;) {
			nvlist_t *l = nullptr;
			int rc = crypto_key_retrieve(h, id, &l);
			// A key that cannot be retrieved still gets an entry, holding its error code. It
			// therefore counts in the size of the map and shows up as a difference when two maps
			// are compared.
			keys[id] = rc == 0 ? zeltest::nvText(l) : "error " + std::to_string(rc);
			nvlist_free(l);
		}
	}
	crypto_fini(h);
	return keys;
}

// What privpush hands the device for u in r with password PASSWORD.
std::string handedOver(const KeyStore &s, const std::string &password, RunResult *r)
{
	// The device is new for each call, so an item left by an earlier run cannot be mistaken for
	// this one. When privpush is refused, nothing is handed over and the item is empty.
	zeltest::FakeDevice dev;
	zeltest::RunOptions opt;
	opt.env = s.env();
	dev.addTo(opt);
	opt.newSession = true;
	*r = zeltest::run({zeltest::binPath("privpush"), "-R", "r", "-U", "u", "-P", password}, opt);
	return dev.item();
}

// u in the default realm r with password "old pw" and three keys (1 to
// 3); v beside it with one of its own (4).
struct KvadmPasswd : ::testing::Test {
	// gtest builds a new fixture object for each test, so every test starts from its own store and
	// may change it freely.
	KeyStore s;
	const std::string passwd = "user-passwd";
	void SetUp() override
	{
		// The order of these steps fixes the key ids that the tests rely on: the RSA key is 1, the
		// EC key 2, the raw value 3, and v's key 4.
		s.ok({"realm-add", "--default", "r"});
		s.ok({"user-add", "--password-stdin", "r", "u"}, "old pw\n");
		s.ok({"key-import", "--password-stdin", "r", "u", zeltest::keyFile("rsa2048.pkcs1.pem"),
		         zeltest::keyFile("ec-p256.sec1.pem")},
		    "old pw\n");
		s.addKey("r", "u", "old pw", {"label=string:raw", "value=bytes:0102"});
		s.ok({"user-add", "--password-stdin", "r", "v"}, "v pw\n");
		s.addKey("r", "v", "v pw", {"label=string:theirs", "value=bytes:0304"});
	}
};

TEST_F(KvadmPasswd, NewPasswordOpensTheSameKeysAndTheOldOneNoLonger)
{
	// Everything is recorded while the old password still works: u's keys, v's keys and the item
	// the device gets. After the change the same values must come back, which shows that the keys
	// were sealed again and not replaced.
	std::map<int, std::string> before = openedKeys(s, "u", "old pw");
	ASSERT_EQ(before.size(), 3u);
	std::map<int, std::string> theirs = openedKeys(s, "v", "v pw");
	RunResult r;
	std::string item = handedOver(s, "old pw", &r);
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_NE(item, "");

	EXPECT_EQ(s.ok({passwd, "--password-stdin", "r", "u"}, "old pw\nnew pw\n"),
	    "changed the password of \"u\" in realm 1 \"r\"; 3 keys sealed anew\n");

	EXPECT_EQ(handedOver(s, "old pw", &r), "");
	EXPECT_EQ(r.err, "crypto_login: Permission denied\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(handedOver(s, "new pw", &r), item) << "not the same key bytes";
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(openedKeys(s, "u", "new pw"), before);
	EXPECT_EQ(openedKeys(s, "u", "old pw").size(), 0u);
	// v shares the realm but not the password, so a change that reached beyond u's records would
	// show here.
	EXPECT_EQ(openedKeys(s, "v", "v pw"), theirs);
}

// A change that cannot be made changes nothing, the file included.
TEST_F(KvadmPasswd, RefusalsLeaveTheStoreAsItWas)
{
	const std::string usage = "usage: kvadm [-s STORE] user-passwd [--password-stdin] [--kdf SPEC] REALM USER\n";
	const std::string where = "\"u\" in realm 1 \"r\"";
	struct Row {
		std::vector<std::string> args;
		std::string input;
		std::string err;
	} rows[] = {
		{{"r", "u"}, "wrong\nnew pw\n", "kvadm: wrong password for " + where + "\n"},
		{{"r", "u"}, "old pw\n", "kvadm: no new password on standard input\n"},
		{{"r", "u"}, "", "kvadm: no old password on standard input\n"},
		{{"r", "u"}, "old pw\n" + std::string(1024, 'x') + "\n", "kvadm: new password longer than 1023 bytes\n"},
		// A NUL would cut the line to the password before it.
		{{"r", "u"}, std::string("old pw\0tail\nnew pw\n", 19), "kvadm: old password on standard input with a NUL byte in it\n"},
		{{"r", "u"}, std::string("old pw\na\0long-tail\n", 19), "kvadm: new password on standard input with a NUL byte in it\n"},
		{{"r", "u"}, std::string("old pw\n\0\n", 9), "kvadm: new password on standard input with a NUL byte in it\n"},
		{{"--kdf", "md5", "r", "u"}, "old pw\nnew pw\n",
		    "kvadm: bad password derivation \"md5\" (scrypt[:N:R:P] or pbkdf2[:ITERATIONS])\n"},
		{{"r", "nobody"}, "old pw\nnew pw\n", "kvadm: no user \"nobody\" in realm 1 \"r\"\n"},
		{{"nowhere", "u"}, "old pw\nnew pw\n", "kvadm: no realm \"nowhere\"\n"},
		{{"r"}, "", usage},
		{{"r", "u", "more"}, "", usage},
	};
	auto withPasswd = [&](const Row &row) {
		std::vector<std::string> args = {passwd, "--password-stdin"};
		args.insert(args.end(), row.args.begin(), row.args.end());
		return args;
	};
	auto name = [&](const Row &row) {
		return zeltest::commandRowName("kvadm", withPasswd(row)) + " <<< " + zeltest::escaped(row.input.substr(0, 20));
	};
	zeltest::eachRow(rows, name, [&](const Row &row) {
		std::vector<std::string> args = withPasswd(row);
		std::string before = zeltest::readFile(s.path());
		RunResult r = s.kv(args, row.input);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(zeltest::readFile(s.path()) == before) << "a refused change changed the store";
	});
	RunResult r = s.kv({passwd, "r", "u"});
	EXPECT_EQ(r.err, "kvadm: cannot open /dev/tty: No such device or address (use --password-stdin)\n");
	EXPECT_EQ(r.status, 1);

	// A record that does not open stops the change before anything is
	// sealed anew; without it the change goes through.
	s.tamper(2);
	std::string before = zeltest::readFile(s.path());
	r = s.kv({passwd, "--password-stdin", "r", "u"}, "old pw\nnew pw\n");
	EXPECT_EQ(r.err, "kvadm: key 2 of " + where + " is damaged; delete it (key-del) to change the password\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(zeltest::readFile(s.path()) == before);
	s.ok({"key-del", "r", "u", "2"});
	// The longest password the loaders' prompt keeps is a password too.
	const std::string longest(1023, 'y');
	EXPECT_EQ(s.ok({passwd, "--password-stdin", "r", "u"}, "old pw\n" + longest + "\n"),
	    "changed the password of " + where + "; 2 keys sealed anew\n");
	EXPECT_EQ(openedKeys(s, "u", longest).size(), 2u);
}

// The derivation of the new password: --kdf, else KEYVAULT_KDF, else the
// one the user has.
TEST_F(KvadmPasswd, DerivationIsAskedForOrKept)
{
	s.ok({"user-add", "--password-stdin", "--kdf", "pbkdf2:1000", "r", "w"}, "p0\n");
	struct Row {
		std::string env; // KEYVAULT_KDF, unset when empty
		std::vector<std::string> kdf;
		std::string stored;
	} rows[] = {
		{"", {}, "pbkdf2:1000"},
		{"scrypt:1024:1:1", {}, "scrypt:1024:1:1"},
		{"scrypt:1024:1:1", {"--kdf", "pbkdf2:2000"}, "pbkdf2:2000"},
		{"", {"--kdf=scrypt:2048:1:1"}, "scrypt:2048:1:1"},
		{"", {}, "scrypt:2048:1:1"},
	};
	int n = 0;
	auto name = [](const Row &row) { return "KEYVAULT_KDF=" + row.env + " " + (row.kdf.empty() ? "" : row.kdf[0]); };
	zeltest::eachRow(rows, name, [&](const Row &row) {
		std::vector<std::string> argv = {zeltest::binPath("kvadm"), passwd, "--password-stdin"};
		argv.insert(argv.end(), row.kdf.begin(), row.kdf.end());
		argv.insert(argv.end(), {"r", "w"});
		zeltest::RunOptions opt;
		opt.env = {"KEYVAULT_STORE=" + s.path()};
		if (row.env.empty())
			opt.unsetEnv = {"KEYVAULT_KDF"};
		else
			opt.env.push_back("KEYVAULT_KDF=" + row.env);
		opt.input = "p" + std::to_string(n) + "\np" + std::to_string(n + 1) + "\n";
		opt.newSession = true;
		RunResult r = zeltest::run(argv, opt);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		n++;
		EXPECT_EQ(storeText(s, "SELECT kdf FROM users WHERE name = 'w'"), row.stored);
		s.use();
		crypto_handle_t h = nullptr;
		ASSERT_EQ(crypto_init(&h), 0);
		EXPECT_EQ(crypto_login(h, "w", ("p" + std::to_string(n)).c_str()), 0);
		crypto_fini(h);
	});
}

// On the terminal: the old password once, checked before the new one is
// asked for, twice; echo off, nothing typed shows.
TEST_F(KvadmPasswd, OnTheTerminal)
{
	// The three runs share one store and depend on their order: the first changes the password to
	// "s3cret", the second shows that "old pw" is refused, and the third needs "s3cret" to reach
	// the new-password prompt.
	zeltest::RunOptions opt;
	opt.env = s.env();
	{
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), passwd, "r", "u"}, opt);
		ASSERT_TRUE(p.expect("Old password for \"u\" in realm \"r\": ")) << p.transcript();
		// Read as soon as the prompt has appeared, so echo must already be off by then; otherwise
		// fast typing could still show.
		EXPECT_EQ(p.attr().c_lflag & ECHO, 0u);
		p.send("old pw\n");
		ASSERT_TRUE(p.expect("New password for \"u\" in realm \"r\": ")) << p.transcript();
		EXPECT_EQ(p.attr().c_lflag & ECHO, 0u);
		p.send("s3cret\n");
		ASSERT_TRUE(p.expect("Repeat new password: ")) << p.transcript();
		p.send("s3cret\n");
		EXPECT_EQ(p.wait(), 0) << p.err();
		// The message ends in "\r\n" because the terminal puts a carriage return before each
		// newline written to it.
		EXPECT_NE(p.transcript().find("changed the password of \"u\" in realm 1 \"r\"; 3 keys sealed anew\r\n"),
		    std::string::npos)
		    << p.transcript();
		EXPECT_EQ(p.transcript().find("s3cret"), std::string::npos);
		EXPECT_EQ(p.transcript().find("old pw"), std::string::npos);
	}
	{
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), passwd, "r", "u"}, opt);
		ASSERT_TRUE(p.expect("Old password for \"u\" in realm \"r\": "));
		p.send("old pw\n"); // no longer
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(p.err(), "kvadm: wrong password for \"u\" in realm 1 \"r\"\n");
		// The second prompt must never have appeared, which proves that the old password is
		// checked before a new one is asked for.
		EXPECT_EQ(p.transcript().find("New password"), std::string::npos) << p.transcript();
	}
	{
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), passwd, "r", "u"}, opt);
		ASSERT_TRUE(p.expect("Old password for \"u\" in realm \"r\": "));
		p.send("s3cret\n");
		ASSERT_TRUE(p.expect("New password for \"u\" in realm \"r\": "));
		p.send("one\n");
		ASSERT_TRUE(p.expect("Repeat new password: "));
		p.send("two\n");
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(p.err(), "kvadm: the passwords do not match\n");
	}
	// Neither failed attempt may have touched the password, so "s3cret" still opens all three
	// keys.
	EXPECT_EQ(openedKeys(s, "u", "s3cret").size(), 3u);
}

// The JSON listing read back by a JSON parser and printed as the lines
// of the plain listing: the same facts, whatever the labels hold. The
// one difference is a byte that is not UTF-8, which JSON can only carry
// as U+FFFD.
// A label or name as the listing quotes it: '"' and '\\' escaped, every
// byte of its UTF-8 outside printable ASCII as \xHH.
std::string listingQuoted(const nlohmann::json &text)
{
	std::string out = "\"";
	for (unsigned char b : text.get<std::string>()) {
		if (b == '"' || b == '\\') {
			out += '\\';
			out += (char)b;
		} else if (b >= 0x20 && b < 0x7f) {
			out += (char)b;
		} else {
			char hex[5];
			snprintf(hex, sizeof hex, "\\x%02x", b);
			out += hex;
		}
	}
	return out + "\"";
}

// The plain listing made from kvadm list --json; the line about a missing
// default realm only for the WHOLESTORE.
std::string listingOfJson(const std::string &text, bool wholeStore)
{
	using zeltest::jsonText;
	const nlohmann::json doc = nlohmann::json::parse(text);
	std::string out;
	if (doc.at("default_realm").is_null() && wholeStore)
		out += "no default realm (kvadm realm-default LABEL chooses one)\n";
	static const struct {
		const char *name;
		bool quoted;
	} fields[] = {{"key_type", true}, {"bits", false}, {"curve", false}, {"key_id", false}, {"label", true},
	    {"subject", true}, {"issuer", true}, {"serial", false}, {"not_before", true}, {"end_date", true},
	    {"sha256", false}};
	for (const nlohmann::json &r : doc.at("realms")) {
		const bool isDefault = r.at("default") == true;
		EXPECT_EQ(r.at("realm") == doc.at("default_realm"), isDefault) << r;
		out += "realm " + jsonText(r.at("realm")) + " " + listingQuoted(r.at("label")) + (isDefault ? " default" : "") +
		       "\n";
		for (const nlohmann::json &u : r.at("users")) {
			out += "  user " + listingQuoted(u.at("name")) + "\n";
			for (const nlohmann::json &k : u.at("keys")) {
				std::string line = "    key " + jsonText(k.at("key"));
				if (k.contains("damaged") && k.at("damaged") == true) {
					out += line + " damaged\n";
					continue;
				}
				const nlohmann::json &type = k.at("type");
				EXPECT_TRUE(type.is_null() || type.is_number_integer()) << k;
				line += " %type=" + (k.contains("type_text") ? jsonText(k.at("type_text"))
				                     : type.is_null()         ? std::string("-")
				                                              : jsonText(type));
				for (const auto &field : fields)
					if (k.contains(field.name))
						line += std::string(" ") + field.name + "=" +
						        (field.quoted ? listingQuoted(k.at(field.name)) : jsonText(k.at(field.name)));
				out += line + "\n";
			}
		}
	}
	return out;
}

TEST(KvadmList, JsonSaysWhatTheLinesSay)
{
	KeyStore s;
	const std::string odd = "q\"b\\s\nt\tc\x01 e\xc3\xa9 g\xf0\x9f\x94\x91 x\xff.";
	s.ok({"realm-add", "prod"});
	s.ok({"realm-add", "--default", odd});
	s.ok({"realm-add", "empty"});
	s.ok({"user-add", "--password-stdin", "prod", "alice"}, "pw\n");
	s.ok({"user-add", "--password-stdin", "prod", odd}, "pw\n");
	s.ok({"user-add", "--password-stdin", odd, "keyless"}, "pw\n");
	s.ok({"key-import", "--password-stdin", "prod", "alice", zeltest::keyFile("rsa2048.pkcs1.pem"),
	         zeltest::keyFile("ec-p256.cert.pem"), zeltest::keyFile("ec-p384.pkcs8.pem")},
	    "pw\n");
	s.addKey("prod", "alice", "pw", {"%type=int32:-5", "label=string:" + odd});
	s.addKey("prod", odd, "pw", {"value=bytes:00"});
	s.addKey("prod", odd, "pw", {"label=string:to be damaged"});
	ASSERT_EQ(zeltest::run({zeltest::testBin("kvtamper"), "--attrs", s.path(), "6"}).status, 0);

	for (const std::vector<std::string> &which :
	    {std::vector<std::string>{}, {"prod"}, {"prod", "alice"}, {odd}}) {
		SCOPED_TRACE(which.empty() ? "the whole store" : zeltest::escaped(which.back()));
		std::vector<std::string> args = {"list"};
		args.insert(args.end(), which.begin(), which.end());
		std::string lines = s.ok(args);
		args.insert(args.begin() + 1, "--json");
		std::string json = s.ok(args);
		for (unsigned char c : json)
			ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "not printable ASCII: " << (int)c;
		EXPECT_EQ(zeltest::schemaFaults("kvadm-list", json), "") << json;
		std::string want = lines;
		for (size_t at; (at = want.find("\\xff")) != std::string::npos;)
			want.replace(at, 4, "\\xef\\xbf\\xbd");
		// One realm named: no line for the store's default.
		EXPECT_EQ(listingOfJson(json, which.empty()), want) << json;
	}
	// The escapes themselves: ASCII alone, a pair of surrogates past U+FFFF.
	std::string json = s.ok({"list", "--json", odd});
	EXPECT_NE(json.find(R"("label": "q\"b\\s\nt\tc\u0001 e\u00e9 g\ud83d\udd11 x\ufffd.", "default": true)"),
	    std::string::npos)
	    << json;
}

// kvadm's key ids are the ids a token gives the same keys: certutil -K on
// an NSS database where pk12util imported each key with a certificate.
TEST(KvadmList, KeyIdsAreTheIdsATokenShows)
{
	zeltest::TempDir t;
	zeltest::RunOptions opt;
	// The commands name the database as "sql:db", which is relative and so resolves inside the
	// temporary directory.
	opt.cwd = t.path();
	opt.unsetEnv = {"NSS_DEFAULT_DB_TYPE", "NSS_SDB_USE_CACHE"};
	opt.closedStdin = true;
	opt.newSession = true;
	// ASSERT_EQ returns from the lambda only: a failed step is recorded with the command's error
	// text, but the test itself carries on.
	auto step = [&](const std::vector<std::string> &argv) {
		RunResult r = zeltest::run(argv, opt);
		ASSERT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ": " << r.err;
	};
	ASSERT_EQ(mkdir((t / "db").c_str(), 0700), 0);
	step({"certutil", "-N", "-d", "sql:db", "--empty-password"});
	struct Key {
		std::string file, cert, nick;
	} keys[] = {
		{"rsa2048.pkcs1.pem", "", "rsa"},
		{"ec-p256.sec1.pem", zeltest::keyFile("ec-p256.cert.pem"), "p256"},
		{"ec-p384.pkcs8.pem", "", "p384"},
	};
	KeyStore s;
	s.ok({"realm-add", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	for (const Key &k : keys) {
		std::string cert = k.cert;
		// pk12util needs a certificate beside the key, so a key that has none gets a self-signed
		// one, with its nickname as the subject.
		if (cert.empty()) {
			cert = t / (k.nick + ".crt");
			step({"openssl", "req", "-x509", "-key", zeltest::keyFile(k.file), "-subj", "/CN=" + k.nick, "-days",
			    "30", "-out", cert});
		}
		// The nickname is stored in the PKCS #12 file, becomes the name certutil shows, and is the
		// label given to kvadm below. That shared name is what pairs the two ids at the end.
		step({"openssl", "pkcs12", "-export", "-inkey", zeltest::keyFile(k.file), "-in", cert, "-name", k.nick,
		    "-passout", "pass:p12", "-out", t / (k.nick + ".p12")});
		step({"pk12util", "-i", t / (k.nick + ".p12"), "-d", "sql:db", "-W", "p12", "-K", ""});
		// Each private key after the first warns that privpush takes the first.
		RunResult imported = s.kv({"key-import", "--password-stdin", "--label", k.nick, "r", "u", zeltest::keyFile(k.file)}, "pw\n");
		ASSERT_EQ(imported.status, 0) << imported.err;
	}
	RunResult r = zeltest::run({"certutil", "-K", "-d", "sql:db"}, opt);
	ASSERT_EQ(r.status, 0) << r.err;
	// "<  0> rsa      98bc...1a   rsa": the id, then the nickname.
	std::map<std::string, std::string> tokenIds;
	for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
		std::string line = r.out.substr(at, nl - at);
		if (line.rfind("<", 0) != 0)
			continue;
		std::vector<std::string> words;
		// Starting after '>' keeps the "<  0>" index out of the words, and runs of blanks count as
		// one gap. The nickname must be a single word, or the count of three below would not hold.
		for (size_t w = line.find('>') + 1; w < line.size();) {
			size_t b = line.find_first_not_of(' ', w);
			if (b == std::string::npos)
				break;
			size_t e = line.find(' ', b);
			words.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
			w = e == std::string::npos ? line.size() : e;
		}
		ASSERT_EQ(words.size(), 3u) << line;
		tokenIds[words[2]] = words[1];
	}
	ASSERT_EQ(tokenIds.size(), 3u) << r.out;
	std::string listing = s.ok({"list", "r", "u"});
	for (const Key &k : keys) {
		SCOPED_TRACE(k.nick);
		std::string id = tokenIds[k.nick];
		// A nickname the token never showed yields an empty string here and stops at this check; a
		// real id is 20 bytes, written as 40 hex digits.
		ASSERT_EQ(id.size(), 40u);
		// The id, the label and the line's end are matched as one piece, so the id must stand on
		// the line of its own key.
		EXPECT_NE(listing.find(" key_id=" + id + " label=\"" + k.nick + "\"\n"), std::string::npos) << listing;
	}
}

} // namespace
