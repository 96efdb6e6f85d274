// kvadm as an administrator meets it: a process, its output and status.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <keyvault.h>

#include "credfiles.h"
#include "fakedevice.h"
#include "kdf.h"
#include "keystore.h"
#include "rows.h"

using zeltest::KeyStore;

namespace {

// Replaces left to right and resumes behind the text just put in, so a TO that itself contains
// FROM is not expanded a second time. FROM must not be empty: find() would then match at every
// position and the loop would not end. S is taken by value, so the caller's string stays as it
// was.
std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
	// The step is the length of TO, not of FROM, because the replacement already stands in the
	// string when the search goes on. "@S.none" with "@S" replaced by "/t/kv" becomes
	// "/t/kv.none", and the search resumes at the ".".
	for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
		s.replace(at, from.size(), to);
	return s;
}

// One kvadm call and the whole of what it may print. The placeholders are expanded in args and in
// err but not in out or input, so a row whose standard output names a path cannot be written with
// them.
struct Row {
	std::vector<std::string> args; // "@D/" stands for the test data folder, "@S" for the store
	// The whole of standard input, newline included. Only its first line is the password: the row
	// that gives "pw\nrest\n" makes a user whose password is "pw", as the key-add rows after it
	// show.
	std::string input;
	std::string out;
	std::string err;
	int status;
};

// One store through a day of administration. Every failed command must
// leave the store exactly as it was.
TEST(Kvadm, CommandsPrintWhatTheyDidOrOneError)
{
	KeyStore s;
	std::string d = zeltest::keyFile("");
	const std::string R = "realm 1 \"prod\"";
	// The SHA-1 of the modulus or of the EC point, as a token ids the key
	// (the comparison with certutil -K is KeyIdsAreTheIdsATokenShows).
	const std::string rsaId = "98bc3fa30ed5e31c2fe90c6d85d0fa6901a2891a";
	const std::string p256Id = "ede15a74b65a062262d048796492d5c5e66fe289";
	const std::string p384Id = "e6d566d07efbc874d630f713aec46314f9e0b057";
	const Row rows[] = {
		{{"init"}, "", "", "kvadm: @S: a store exists already\n", 1},
		{{"realm-add", "--default", "prod"}, "", "added realm 1 \"prod\" (default)\n", "", 0},
		{{"realm-add", "test"}, "", "added realm 2 \"test\"\n", "", 0},
		{{"realm-add", "--default", "dev"}, "", "added realm 3 \"dev\" (default, was realm 1)\n", "", 0},
		{{"realm-add", "prod"}, "", "", "kvadm: realm 1 \"prod\" exists\n", 1},
		{{"realm-add", "--default", "test"}, "", "", "kvadm: realm 2 \"test\" exists\n", 1},
		{{"realm-default", "prod"}, "", "realm 1 \"prod\" is the default (was realm 3)\n", "", 0},
		{{"realm-default", "prod"}, "", "realm 1 \"prod\" is the default already\n", "", 0},
		{{"realm-default", "nowhere"}, "", "", "kvadm: no realm \"nowhere\"\n", 1},
		{{"realm-default"}, "", "", "usage: kvadm [-s STORE] realm-default LABEL\n", 1},
		{{"realm-default", "test"}, "", "realm 2 \"test\" is the default (was realm 1)\n", "", 0},
		{{"realm-add", "a", "b"}, "", "", "usage: kvadm [-s STORE] realm-add [--default] LABEL\n", 1},
		{{"realm-add", "--dflt", "x"}, "", "",
		    "kvadm: realm-add: unknown option --dflt\nusage: kvadm [-s STORE] realm-add [--default] LABEL\n", 1},
		// An abbreviation is the option it names: "--def" is --default.
		{{"realm-add", "--def", "prod"}, "", "", "kvadm: realm 1 \"prod\" exists\n", 1},
		{{"realm-add", "--default=yes", "x"}, "", "",
		    "kvadm: realm-add: option --default takes no value\nusage: kvadm [-s STORE] realm-add [--default] LABEL\n", 1},
		{{"realm-add", "-d", "x"}, "", "",
		    "kvadm: realm-add: unknown option -d\nusage: kvadm [-s STORE] realm-add [--default] LABEL\n", 1},
		{{"user-add", "prod", "bob", "--kdf"}, "", "",
		    "usage: kvadm [-s STORE] user-add [--password-stdin] [--kdf SPEC] REALM USER\n", 1},
		{{"user-add", "--kdf"}, "", "",
		    "kvadm: user-add: option --kdf needs a value\n"
		    "usage: kvadm [-s STORE] user-add [--password-stdin] [--kdf SPEC] REALM USER\n", 1},
		{{"-x", "list"}, "", "", "kvadm: unknown option -x\n", 1},
		{{"--store", "x", "list"}, "", "", "kvadm: unknown option --store\n", 1},
		{{"-s"}, "", "", "kvadm: option -s needs a value\n", 1},
		{{"-s", "", "list"}, "", "", "kvadm: empty store path\n", 1},
		{{"user-add", "--password-stdin", "prod", "alice"}, "pw\nrest\n", "added user \"alice\" to " + R + "\n", "", 0},
		{{"user-add", "--password-stdin", "prod", "alice"}, "pw\n", "", "kvadm: user \"alice\" exists in " + R + "\n", 1},
		{{"user-add", "--password-stdin", "nowhere", "bob"}, "pw\n", "", "kvadm: no realm \"nowhere\"\n", 1},
		{{"user-add", "--password-stdin", "Prod", "bob"}, "pw\n", "", "kvadm: no realm \"Prod\"\n", 1},
		{{"user-add", "--password-stdin", "prod", "bob"}, "", "", "kvadm: no password on standard input\n", 1},
		{{"user-add", "prod", "bob"}, "", "", "kvadm: cannot open /dev/tty: No such device or address (use --password-stdin)\n", 1},
		{{"user-add", "--kdf", "md5", "prod", "bob"}, "", "",
		    "kvadm: bad password derivation \"md5\" (scrypt[:N:R:P] or pbkdf2[:ITERATIONS])\n", 1},
		{{"user-add", "--kdf=scrypt:1000:1:1", "prod", "bob"}, "", "",
		    "kvadm: bad password derivation \"scrypt:1000:1:1\" (scrypt[:N:R:P] or pbkdf2[:ITERATIONS])\n", 1},
		{{"user-add", "--password-stdin", "--kdf=pbkdf2:1000", "prod", "bob"}, "b\n", "added user \"bob\" to " + R + "\n", "", 0},
		{{"key-add", "--password-stdin", "prod", "alice", "label=string:k1", "%type=uint32:4"}, "pw\n",
		    "added key 1 for \"alice\" in " + R + "\n", "", 0},
		{{"key-add", "--password-stdin", "prod", "alice", "a=uint32:1"}, "pW\n", "",
		    "kvadm: wrong password for \"alice\" in " + R + "\n", 1},
		{{"key-add", "--password-stdin", "prod", "nobody", "a=uint32:1"}, "pw\n", "",
		    "kvadm: no user \"nobody\" in " + R + "\n", 1},
		{{"key-add", "--password-stdin", "prod", "alice"}, "pw\n", "",
		    "usage: kvadm [-s STORE] key-add [--password-stdin] REALM USER NAME=TYPE:VALUE...\n"
		    "       kvadm [-s STORE] key-add [--password-stdin] --from LISTFILE REALM USER\n", 1},
		{{"key-add", "prod", "alice", "secret"}, "", "", "kvadm: attribute 1 is not NAME=TYPE:VALUE\n", 1},
		{{"key-add", "prod", "alice", "a=uint32"}, "", "", "kvadm: attribute \"a\" is not NAME=TYPE:VALUE\n", 1},
		{{"key-add", "prod", "alice", "a=int33:1"}, "", "",
		    "kvadm: attribute \"a\": unknown type (boolean, boolean_value, byte, int8, uint8, int16, uint16, "
		    "int32, uint32, int64, uint64, string, bytes)\n", 1},
		{{"key-add", "prod", "alice", "a=uint32:-1"}, "", "", "kvadm: attribute \"a\": not a number in range\n", 1},
		{{"key-add", "prod", "alice", "a=uint32:4294967296"}, "", "", "kvadm: attribute \"a\": not a number in range\n", 1},
		{{"key-add", "prod", "alice", "a=int32: 1"}, "", "", "kvadm: attribute \"a\": not a number in range\n", 1},
		{{"key-add", "prod", "alice", "a=bytes:abc"}, "", "", "kvadm: attribute \"a\": not an even number of hex digits\n", 1},
		{{"key-add", "prod", "alice", "a=bytes:0g"}, "", "", "kvadm: attribute \"a\": not hex digits\n", 1},
		{{"key-add", "prod", "alice", "a=boolean_value:yes"}, "", "", "kvadm: attribute \"a\": not true, false, 1 or 0\n", 1},
		{{"key-add", "prod", "alice", "a=uint32:1", "a=string:x"}, "", "", "kvadm: attribute \"a\": given twice\n", 1},
		{{"key-import", "--password-stdin", "prod", "alice", "@D/garbage.pem"}, "pw\n", "",
		    "kvadm: @D/garbage.pem: no private key, public key or certificate that can be read\n", 1},
		{{"key-import", "--password-stdin", "prod", "alice", "@D/ec-p256.encrypted.pem"}, "pw\n", "",
		    "kvadm: @D/ec-p256.encrypted.pem: encrypted; cannot open /dev/tty to ask for its password: "
		    "No such device or address (use --key-password-file)\n", 1},
		{{"key-import", "--password-stdin", "prod", "alice", "@D/ed25519.pem"}, "pw\n", "",
		    "kvadm: @D/ed25519.pem: ED25519 keys are not supported (only RSA and EC)\n", 1},
		{{"key-import", "--password-stdin", "prod", "alice", "@D/rsa2048.pkcs1.pem", "@D/missing.pem"}, "pw\n", "",
		    "kvadm: @D/missing.pem: No such file or directory\n", 1},
		{{"key-import", "--password-stdin", "prod", "alice", "@D/rsa2048.pkcs1.pem", "@D/ec-p256.cert.pem"}, "pw\n",
		    "added 2 keys (2-3) for \"alice\" in " + R + "\n",
		    "kvadm: warning: privpush hands over key 1, private key \"k1\", not the new one; key-import --replace "
		    "retires it\n", 0},
		{{"key-import", "--password-stdin", "--label", "web server", "prod", "bob", "@D/ec-p384.pkcs8.pem"}, "b\n",
		    "added key 4 for \"bob\" in " + R + "\n", "", 0},
		{{"list"}, "",
		    "realm 1 \"prod\"\n"
		    "  user \"alice\"\n"
		    "    key 1 %type=4 label=\"k1\"\n"
		    "    key 2 %type=4 key_type=\"rsa\" bits=2048 key_id=" + rsaId + " label=\"rsa2048.pkcs1.pem\"\n"
		    "    key 3 %type=2 key_type=\"ec\" bits=256 curve=P-256 key_id=" + p256Id + " label=\"ec-p256.cert.pem\""
		    " subject=\"CN=keyvault-test\" issuer=\"CN=keyvault-test\" serial=279f3c95d4d8fc94a49af7fc12e23a2f1106f9a4"
		    " not_before=\"2026-12-22T04:58:39Z\" end_date=\"2126-11-28T04:58:39Z\""
		    " sha256=cf0c5dfad33e24107eaec9fa047f912c286c302cd010becac6ea6d1aa4f5e00e\n"
		    "  user \"bob\"\n"
		    "    key 4 %type=4 key_type=\"ec\" bits=384 curve=P-384 key_id=" + p384Id + " label=\"web server\"\n"
		    "realm 2 \"test\" default\n"
		    "realm 3 \"dev\"\n",
		    "", 0},
		{{"list", "prod", "bob"}, "",
		    "realm 1 \"prod\"\n  user \"bob\"\n    key 4 %type=4 key_type=\"ec\" bits=384 curve=P-384 key_id=" + p384Id +
		        " label=\"web server\"\n",
		    "", 0},
		{{"list", "test"}, "", "realm 2 \"test\" default\n", "", 0},
		{{"list", "prod", "eve"}, "", "", "kvadm: no user \"eve\" in " + R + "\n", 1},
		{{"list", "nowhere"}, "", "", "kvadm: no realm \"nowhere\"\n", 1},
		{{"key-del", "prod", "alice", "4"}, "", "", "kvadm: no key 4 of \"alice\" in " + R + "\n", 1},
		{{"key-del", "prod", "alice", "x"}, "", "", "kvadm: bad key id \"x\"\n", 1},
		{{"key-del", "prod", "alice"}, "", "", "usage: kvadm [-s STORE] key-del REALM USER ID\n", 1},
		{{"key-del", "prod", "alice", "1"}, "", "deleted key 1 of \"alice\" in " + R + "\n", "", 0},
		{{"user-del", "prod", "bob"}, "", "", "kvadm: user \"bob\" in " + R + " holds 1 key; use --force\n", 1},
		{{"user-del", "--force", "prod", "bob"}, "", "deleted user \"bob\" and 1 key from " + R + "\n", "", 0},
		{{"user-del", "prod", "bob"}, "", "", "kvadm: no user \"bob\" in " + R + "\n", 1},
		{{"realm-del", "prod"}, "", "", "kvadm: " + R + " holds 1 user and 2 keys; use --force\n", 1},
		{{"realm-del", "--force", "prod"}, "", "deleted " + R + " with 1 user and 2 keys\n", "", 0},
		{{"realm-del", "prod"}, "", "", "kvadm: no realm \"prod\"\n", 1},
		{{"user-add", "--password-stdin", "test", "carol"}, "c\n", "added user \"carol\" to realm 2 \"test\"\n", "", 0},
		{{"realm-del", "test"}, "", "", "kvadm: realm 2 \"test\" holds 1 user and 0 keys; use --force\n", 1},
		{{"user-del", "test", "carol"}, "", "deleted user \"carol\" and 0 keys from realm 2 \"test\"\n", "", 0},
		{{"realm-del", "dev"}, "", "deleted realm 3 \"dev\" with 0 users and 0 keys\n", "", 0},
		{{"realm-add", "prod"}, "", "added realm 4 \"prod\"\n", "", 0},
		{{"list"}, "", "realm 2 \"test\" default\nrealm 4 \"prod\"\n", "", 0},
		{{"frob"}, "", "", "kvadm: unknown command frob\n", 1},
		{{"-s", "@S.none", "list"}, "", "", "kvadm: @S.none: no store there (kvadm init makes one)\n", 1},
		{{"-s@S.none", "list"}, "", "", "kvadm: @S.none: no store there (kvadm init makes one)\n", 1},
		{{"list", "--", "-prod"}, "", "", "kvadm: no realm \"-prod\"\n", 1},
	};
	std::map<std::string, int> turns; // a command given again is told by its turn
	auto name = [&](const Row &row) {
		std::string shown = zeltest::commandRowName("kvadm", row.args);
		int turn = ++turns[shown];
		return shown + (turn > 1 ? " (turn " + std::to_string(turn) + ")" : "");
	};
	zeltest::eachRow(rows, name, [&](const Row &row) {
		std::vector<std::string> args;
		for (const std::string &a : row.args)
			args.push_back(replaceAll(replaceAll(a, "@D/", d), "@S", s.path()));
		std::string before = zeltest::readFile(s.path());
		zeltest::RunResult r = s.kv(args, row.input);
		EXPECT_EQ(r.out, row.out);
		if (row.args[0] == "frob" || row.args[0][0] == '-')
			r.err = r.err.substr(0, r.err.find('\n') + 1); // the synopsis follows
		EXPECT_EQ(r.err, replaceAll(replaceAll(row.err, "@D/", d), "@S", s.path()));
		EXPECT_EQ(r.status, row.status);
		if (row.status != 0) {
			EXPECT_TRUE(zeltest::readFile(s.path()) == before) << "a failed command changed the store";
		}
	});
}

TEST(Kvadm, NoArgumentsShowTheSynopsis)
{
	zeltest::RunResult r = zeltest::run({zeltest::binPath("kvadm")});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	// rfind() with position 0 can match only at the start, so this is a test for a prefix. The
	// newline in the pattern makes it the entire first line and not merely the beginning of a
	// longer one.
	EXPECT_EQ(r.err.rfind("usage: kvadm [-s STORE] init\n", 0), 0u) << r.err;
	// Later lines of the synopsis are indented by seven blanks, the width of "usage: ", and the
	// pattern includes them. One line from further down is enough to show that the list goes on
	// past init.
	EXPECT_NE(r.err.find("       kvadm [-s STORE] realm-del [--force] REALM\n"), std::string::npos) << r.err;
}

TEST(Kvadm, InitMakesPrivateStoreAndFolders)
{
	zeltest::TempDir t;
	// Neither "a" nor "a/b" exists yet, so init has to make both folders on the way to the file.
	std::string path = t / "a/b/kv.db";
	zeltest::RunResult r = zeltest::run({zeltest::binPath("kvadm"), "-s", path, "init"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "created store " + path + "\n");
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	// The mask 07777 keeps the set-id and sticky bits as well as the permissions, so the store
	// must have mode 0600 with none of those bits set.
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	ASSERT_EQ(stat((t / "a/b").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	// Nothing left beside it from the making.
	DIR *dir = opendir((t / "a/b").c_str());
	std::vector<std::string> names;
	// Names that begin with a dot are passed over, which takes out the "." and ".." entries that
	// readdir() reports for a folder.
	for (dirent *e; (e = readdir(dir)) != nullptr;)
		if (e->d_name[0] != '.')
			names.push_back(e->d_name);
	closedir(dir);
	EXPECT_EQ(names, std::vector<std::string>{"kv.db"});
	// The mode is loosened only after the checks above, which need the modes that init itself
	// chose. From here on the store is writable by everybody, and the next command must refuse it
	// before it adds a realm.
	ASSERT_EQ(chmod(path.c_str(), 0666), 0);
	r = zeltest::run({zeltest::binPath("kvadm"), "-s", path, "realm-add", "x"});
	EXPECT_EQ(r.err, "kvadm: " + path + ": store is writable by other users\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Kvadm, KeysFromListFileInOneTransaction)
{
	KeyStore s;
	s.ok({"realm-add", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	// The file tries the forms a line may take: a comment, a quoted value with a blank in it, an
	// empty line, leading blanks, an escaped quote and a trailing tab. Only two lines hold
	// attributes, hence keys 1 and 2.
	zeltest::writeFile(s.dir() / "keys.txt",
	    "# one key a line\n"
	    "%type=uint32:4 label=string:\"two words\" value=bytes:0102\n"
	    "\n"
	    "   label=string:quote\\\"d  x=int32:-1\t\n");
	EXPECT_EQ(s.ok({"key-add", "--password-stdin", "--from", s.dir() / "keys.txt", "r", "u"}, "pw\n"),
	    "added 2 keys (1-2) for \"u\" in realm 1 \"r\"\n");
	// The realm was added without --default, so the full listing opens with the hint about the
	// missing default. Key 2 has no %type and shows "-". The attributes value and x are stored but
	// have no place in the listing.
	EXPECT_EQ(s.ok({"list"}), "no default realm (kvadm realm-default LABEL chooses one)\n"
	                          "realm 1 \"r\"\n  user \"u\"\n    key 1 %type=4 label=\"two words\"\n"
	                          "    key 2 %type=- label=\"quote\\\"d\"\n");
	// A bad third line: nothing of the file is stored.
	zeltest::writeFile(s.dir() / "bad.txt", "a=uint32:1\nb=uint32:2\nc=uint32:x\n");
	zeltest::RunResult r = s.kv({"key-add", "--password-stdin", "--from", s.dir() / "bad.txt", "r", "u"}, "pw\n");
	// The slash binds tighter than the plus, so the path is put together first and the text is
	// then added around it.
	EXPECT_EQ(r.err, "kvadm: " + s.dir() / "bad.txt" + ":3: attribute \"c\": not a number in range\n");
	EXPECT_EQ(r.status, 1);
	zeltest::writeFile(s.dir() / "quote.txt", "a=string:\"open\n");
	r = s.kv({"key-add", "--password-stdin", "--from", s.dir() / "quote.txt", "r", "u"}, "pw\n");
	EXPECT_EQ(r.err, "kvadm: " + s.dir() / "quote.txt" + ":1: unterminated quote\n");
	// Only a comment and an empty line: the file can be read but holds no key, and that counts as
	// an error rather than as a successful import of nothing.
	zeltest::writeFile(s.dir() / "empty.txt", "# nothing\n\n");
	r = s.kv({"key-add", "--password-stdin", "--from", s.dir() / "empty.txt", "r", "u"}, "pw\n");
	EXPECT_EQ(r.err, "kvadm: " + s.dir() / "empty.txt" + ": no keys in it\n");
	// Checked after all three refused files, so one listing covers them all. It names a realm and
	// a user, and therefore does not begin with the hint about the default realm.
	EXPECT_EQ(s.ok({"list", "r", "u"}), "realm 1 \"r\"\n  user \"u\"\n    key 1 %type=4 label=\"two words\"\n"
	                                    "    key 2 %type=- label=\"quote\\\"d\"\n");
}

// The password on the terminal: echo off while it is typed, asked twice
// for a new user.
TEST(Kvadm, PasswordFromTheTerminal)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	zeltest::RunOptions opt;
	// The environment carries the test store to kvadm, so the command lines below need no -s.
	opt.env = s.env();
	{
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), "user-add", "r", "u"}, opt);
		ASSERT_TRUE(p.expect("Password for \"u\" in realm \"r\": ")) << p.transcript();
		// Read only once the prompt has been seen. Echo must therefore be off before the prompt is
		// printed, or a quick typist's first letters would still show.
		EXPECT_EQ(p.attr().c_lflag & ECHO, 0u);
		p.send("s3cret\n");
		ASSERT_TRUE(p.expect("Repeat password: ")) << p.transcript();
		p.send("s3cret\n");
		// Waiting comes before the last checks: the transcript is complete, and the terminal has
		// its final settings, only when kvadm has ended.
		EXPECT_EQ(p.wait(), 0) << p.err();
		EXPECT_NE(p.transcript().find("added user \"u\" to realm 1 \"r\""), std::string::npos) << p.transcript();
		EXPECT_EQ(p.transcript().find("s3cret"), std::string::npos);
		EXPECT_NE(p.attr().c_lflag & ECHO, 0u); // put back
	}
	{
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), "user-add", "r", "v"}, opt);
		ASSERT_TRUE(p.expect("Password for \"v\" in realm \"r\": "));
		p.send("one\n");
		ASSERT_TRUE(p.expect("Repeat password: "));
		// The second entry differs from the first, so the command must end without adding the
		// user. No third prompt is expected: kvadm exits with status 1 instead of asking again.
		p.send("two\n");
		EXPECT_EQ(p.wait(), 1);
		EXPECT_EQ(p.err(), "kvadm: the passwords do not match\n");
	}
	{
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), "key-add", "r", "u", "label=string:t"}, opt);
		ASSERT_TRUE(p.expect("Password for \"u\" in realm \"r\": "));
		// The password is sent once. An existing user's password can be checked against the store,
		// so there is no repeat prompt here, and waiting for one would make this step fail.
		p.send("s3cret\n");
		EXPECT_EQ(p.wait(), 0) << p.err();
		EXPECT_NE(p.transcript().find("added key 1 for \"u\" in realm 1 \"r\""), std::string::npos) << p.transcript();
	}
	// crypto_init() takes no path, so the test store has to be chosen for this process before the
	// library is opened.
	s.use();
	crypto_handle_t h = nullptr;
	ASSERT_EQ(crypto_init(&h), 0);
	// A login through the library shows that the stored password is the typed word without its
	// newline, and that the key-add in between left it unchanged.
	EXPECT_EQ(crypto_login(h, "u", "s3cret"), 0);
	crypto_fini(h);
}

// Two lower-case digits for each byte, the high half first: 0xa5 gives digits[10] and digits[5],
// "a5". The loop variable is unsigned, because a plain char of 0x80 or more could be negative and
// the shift would then index before the table.
std::string hex(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// Works on std::string lengths, so needles and files with NUL bytes in them are searched in full.
// An empty needle is found in any text, so a secret passed here must not be empty.
bool contains(const std::string &hay, const std::string &needle)
{
	return hay.find(needle) != std::string::npos;
}

// Every file in the store's folder, journals included.
std::string folderBytes(const std::string &dir)
{
	// The files are joined in whatever order readdir() gives them. The result is good for
	// searching but not for comparing two folders. Entries that begin with a dot are left out.
	std::string all;
	DIR *d = opendir(dir.c_str());
	for (dirent *e; (e = readdir(d)) != nullptr;)
		if (e->d_name[0] != '.')
			all += zeltest::readFile(dir + "/" + e->d_name);
	closedir(d);
	return all;
}

// The private exponent of a PEM key file, as OpenSSL reads it.
std::string privateExponent(const std::string &path)
{
	// Returns the exponent as big-endian bytes without leading zeros. On failure it records a
	// failed expectation and returns an empty string, so the caller goes on running.
	std::string pem = zeltest::readFile(path);
	EVP_PKEY *k = nullptr;
	// The null arguments and the zero selection leave format, structure and key type open, so the
	// decoder finds them out from the file itself.
	OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&k, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(pem.data());
	size_t n = pem.size();
	std::string out;
	BIGNUM *d = nullptr;
	// The order matters: the key is asked for its exponent only when decoding has set it. The
	// parameter is the RSA one, so a key of another type ends with an empty result.
	if (OSSL_DECODER_from_data(ctx, &p, &n) == 1 && EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_D, &d) == 1) {
		out.resize((size_t)BN_num_bytes(d));
		BN_bn2bin(d, reinterpret_cast<unsigned char *>(&out[0]));
	}
	// One way out for success and failure: these calls accept the null pointers that an early
	// failure leaves behind. The clearing variant also wipes the exponent before its memory is
	// given back.
	BN_clear_free(d);
	EVP_PKEY_free(k);
	OSSL_DECODER_CTX_free(ctx);
	EXPECT_FALSE(out.empty()) << path;
	return out;
}

// A secret with a pattern one would spot: it must show nowhere but in
// the list that the library hands back after a login.
TEST(Kvadm, SecretsNeverReachTheFileOrAnyOutput)
{
	const std::string canary = "CANARY-7f3a-SECRET-9c1e-PATTERN!";
	// A second secret, kept in an attribute whose name is the test's own. Names that the store
	// does not know must be hidden like the known private ones.
	const std::string pin = "PIN-CANARY-4711";
	KeyStore s;
	std::string out;
	out += s.ok({"realm-add", "--default", "r"});
	out += s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	// The label is "canary" in small letters while the secret has it in capitals. The search is
	// case-sensitive, so the public label can be looked for below without being taken for the
	// secret.
	out += s.ok({"key-add", "--password-stdin", "r", "u", "%type=uint32:4", "label=string:canary",
	                 "value=bytes:" + hex(canary), "private_exponent=bytes:" + hex(canary),
	                 "my_own_name=string:" + pin, "ec_point=bytes:0401"},
	    "pw\n");
	zeltest::TempDir elsewhere; // not beside the store: all there is searched
	zeltest::writeFile(elsewhere / "k.txt", "value=bytes:" + hex(canary) + " pin=string:" + pin + "\n");
	out += s.ok({"key-add", "--password-stdin", "--from", elsewhere / "k.txt", "r", "u"}, "pw\n");
	// A private key behind the canary: a warning on standard error, searched too.
	zeltest::RunResult imported = s.kv({"key-import", "--password-stdin", "r", "u", zeltest::keyFile("rsa2048.pkcs1.pem")}, "pw\n");
	EXPECT_EQ(imported.status, 0) << imported.err;
	out += imported.out + imported.err;
	out += s.ok({"list"});
	out += s.ok({"list", "r", "u"});

	std::string dBytes = privateExponent(zeltest::keyFile("rsa2048.pkcs1.pem"));

	// Read after the last command, so that whatever the imports and listings left in the folder is
	// searched as well.
	std::string file = folderBytes(s.dir().path());
	// Raw and hex forms are both searched, since a leak could take either. 16 raw bytes and 32 hex
	// digits are the same leading part of the exponent, enough that a chance match is out of the
	// question.
	for (const std::string &secret : {canary, hex(canary), pin, dBytes.substr(0, 16), hex(dBytes).substr(0, 32), std::string("pw")}) {
		// Two letters can turn up by chance in a binary database, so "pw" is looked for in the
		// output only. Names and labels used in this test must therefore not contain it.
		if (secret != "pw") {
			EXPECT_FALSE(contains(file, secret)) << zeltest::escaped(secret.substr(0, 8));
		}
		EXPECT_FALSE(contains(out, secret)) << zeltest::escaped(secret.substr(0, 8));
	}
	EXPECT_TRUE(contains(file, "canary")); // public attributes stay readable
	EXPECT_TRUE(contains(out, "canary"));

	// And the secrets are there for the owner.
	s.use();
	crypto_handle_t h = nullptr;
	ASSERT_EQ(crypto_init(&h), 0);
	ASSERT_EQ(crypto_login(h, "u", "pw"), 0);
	nvlist_t *l = nullptr;
	// Key 1 is the one from the first key-add, with both the canary and the PIN. Ids are given in
	// the order of the commands.
	ASSERT_EQ(crypto_key_retrieve(h, 1, &l), 0);
	uint8_t *v = nullptr;
	uint_t vn = 0;
	ASSERT_EQ(nvlist_lookup_uint8_array(l, "value", &v, &vn), 0);
	// Built from pointer and length, because the value is a byte array with no terminating NUL.
	EXPECT_EQ(std::string(reinterpret_cast<char *>(v), vn), canary);
	const char *got = nullptr;
	ASSERT_EQ(nvlist_lookup_string(l, "my_own_name", &got), 0);
	// The string belongs to the list, so it is compared before nvlist_free().
	EXPECT_STREQ(got, pin.c_str());
	nvlist_free(l);
	crypto_fini(h);
}

// kvadm run with the probe preloaded (kvprobe.cpp): what it closed and
// which of SECRETS it left in its memory, as the probe's log lines.
struct ProbedRun {
	// Holds the probe's log, so it must exist while kvadm runs. The log is read into memory within
	// the constructor, and the checks afterwards work on that copy.
	zeltest::TempDir dir;
	zeltest::RunResult r;
	std::string log;
	ProbedRun(const KeyStore &s, const std::vector<std::string> &args, const std::string &input,
	    const std::vector<std::string> &secrets = {}, const std::string &stdoutTo = "")
	{
		// Secrets travel as hex, separated by commas: a record key may contain a NUL or a comma,
		// which the variable could not carry. It also keeps their raw bytes out of the
		// environment, which is itself part of the memory of the process. A secret's place in the
		// list is the number by which the failure messages of the tests explain it.
		std::string list;
		for (const std::string &k : secrets)
			list += (list.empty() ? "" : ",") + hex(k);
		std::vector<std::string> argv = {zeltest::binPath("kvadm")};
		argv.insert(argv.end(), args.begin(), args.end());
		zeltest::RunOptions opt;
		opt.input = input;
		// A new session has no controlling terminal, so a kvadm that tried to prompt would get an
		// error instead of waiting for somebody to type.
		opt.newSession = true;
		opt.env = s.env();
		// The ASAN option is for builds with AddressSanitizer, whose runtime otherwise refuses to
		// start when a preloaded library comes before it.
		opt.env.insert(opt.env.end(), {"LD_PRELOAD=" + zeltest::testBin("libkvprobe.so"),
		    "KVPROBE_LOG=" + dir / "log", "KVPROBE_SECRETS=" + list, "ASAN_OPTIONS=verify_asan_link_order=0"});
		opt.stdoutPath = stdoutTo;
		r = zeltest::run(argv, opt);
		// When the probe wrote nothing, log stays empty, and a search for forbidden lines would
		// then pass without having shown anything. A test that depends on the probe having run
		// should look for a line it must have written, as the full-disk test does.
		if (zeltest::fileExists(dir / "log"))
			log = zeltest::readFile(dir / "log");
	}
	// Every handle closed once, none used after.
	void expectClosedOnce() const
	{
		// Walks the log line by line. A line reporting use "on closed" fails at once, and a
		// "close" line may not appear twice in the same words. Text behind the last newline is not
		// looked at.
		std::vector<std::string> seen;
		size_t at = 0;
		for (size_t nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
			std::string line = log.substr(at, nl - at);
			EXPECT_EQ(line.find(" on closed "), std::string::npos) << log;
			if (line.rfind("close ", 0) == 0) {
				// Counted before the line is added to the list, so a first close finds 0 and
				// passes, and a repeated one finds 1.
				EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 0) << log;
				seen.push_back(line);
			}
		}
	}
};

// Output that cannot be written: one line, status 1, and the store
// closed once (a second close read a freed handle).
TEST(Kvadm, FullDiskForTheOutputFailsWithOneLine)
{
	KeyStore s;
	s.ok({"realm-add", "r"});
	const struct {
		std::vector<std::string> args;
		std::string err;
	} rows[] = {
		{{"list"}, "kvadm: cannot write the listing\n"},
		{{"list", "r"}, "kvadm: cannot write the listing\n"},
		{{"realm-add", "q"}, "kvadm: cannot write to standard output: No space left on device\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : ""));
		// Linux fails every write to /dev/full with "No space left on device", which gives a full
		// disk without filling one.
		ProbedRun p(s, row.args, "", {}, "/dev/full");
		EXPECT_EQ(p.r.err, row.err);
		EXPECT_EQ(p.r.status, 1);
		// Makes sure that the probe was at work. Without this, an empty log would satisfy
		// expectClosedOnce() as well.
		EXPECT_NE(p.log.find("close "), std::string::npos) << "the probe saw no close";
		p.expectClosedOnce();
	}
}

// Runs SQL directly on a store file, past kvadm, and returns the error text or an empty string on
// success. Empty SQL succeeds too, so table rows that plant nothing can pass through the same
// call.
std::string sqlOn(const std::string &store, const std::string &sql)
{
	sqlite3 *db = nullptr;
	std::string err;
	char *msg = nullptr;
	if (sqlite3_open(store.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK)
		err = msg ? msg : sqlite3_errmsg(db);
	// By now the message has been copied into err, which is why it can be freed here and the
	// database closed. Freeing a null message does nothing.
	sqlite3_free(msg);
	sqlite3_close(db);
	return err;
}

// The record key of user ID, as kvadm derives it from PASSWORD.
std::string recordKey(const std::string &store, long long id, const std::string &password)
{
	// Repeats the derivation with the parameters and the salt of the user's own row, so the result
	// is the very key kvadm has in memory when that user logs in. The verifier comes out of the
	// same call and is dropped.
	sqlite3 *db = nullptr;
	sqlite3_stmt *st = nullptr;
	std::string key;
	EXPECT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
	if (sqlite3_prepare_v2(db, "SELECT kdf, salt FROM users WHERE id = ?1", -1, &st, nullptr) == SQLITE_OK &&
	    sqlite3_bind_int64(st, 1, id) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
		kvKdf kdf;
		unsigned char verifier[KV_KEY_LEN], k[KV_KEY_LEN];
		EXPECT_EQ(kvKdfParse(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), &kdf), 0);
		// Done before sqlite3_finalize(), because the text and the blob belong to the statement
		// and are gone once it is finalized.
		EXPECT_EQ(kvDerive(&kdf, password.data(), password.size(),
		              static_cast<const unsigned char *>(sqlite3_column_blob(st, 1)),
		              (size_t)sqlite3_column_bytes(st, 1), verifier, k),
		    0);
		// Copied by length: the key is raw bytes and may have a NUL anywhere.
		key.assign(reinterpret_cast<char *>(k), sizeof k);
	}
	sqlite3_finalize(st);
	sqlite3_close(db);
	// Catches a missing user, where the string is still empty. An empty entry in the list of
	// secrets would give the probe nothing to search for.
	EXPECT_EQ(key.size(), (size_t)KV_KEY_LEN) << "no user " << id;
	return key;
}

// Whatever ends a command, kvadm leaves no password, record key or key
// material in its memory, freed heap and stack included: the probe
// searches it all at exit.
TEST(Kvadm, NoSecretLeftInMemoryAtExit)
{
	if (!zeltest::emulatorPrefix().empty())
		GTEST_SKIP() << "the probe reads the host's view of memory, not the emulated guest's";
	const std::string pw = "PW-CANARY-1b9f3e7a-keep-out";
	const std::string material = "KEY-CANARY-5d2c8e41-material!";
	const std::string pem = zeltest::keyFile("rsa2048.pkcs1.pem");
	// The leading 24 bytes are enough to recognise the exponent, and they also find a copy that
	// was only partly overwritten further on.
	const std::string d = privateExponent(pem).substr(0, 24);
	// RAISE(ABORT) makes the statement that fires the trigger fail with the text 'planted', which
	// is why that word stands at the end of the expected errors.
	const std::string trigger = "CREATE TRIGGER planted BEFORE %s BEGIN SELECT RAISE(ABORT, 'planted'); END;";
	// Fills in the event: "INSERT ON keys" gives "CREATE TRIGGER planted BEFORE INSERT ON keys
	// BEGIN ...". The complete statement is well under the 256 bytes of the buffer, and a much
	// longer event would be cut off.
	auto planted = [&](const char *on) {
		char sql[256];
		snprintf(sql, sizeof sql, trigger.c_str(), on);
		return std::string(sql);
	};
	// Each row ends the command at another point. With 2147483647 entered as the last id used, the
	// next one would no longer fit 32 signed bits. The trigger on UPDATE lets the new key's row go
	// in and refuses the step after it, when key material has already been handled.
	const struct {
		const char *what;
		std::string sql; // run on the store first
		std::vector<std::string> args;
		std::string input;
		std::string err;
	} rows[] = {
		{"stored", "", {"key-add", "--password-stdin", "r", "u", "value=bytes:" + hex(material)}, pw + "\n", ""},
		{"ids used up", "INSERT INTO sqlite_sequence(name, seq) VALUES ('keys', 2147483647)",
		    {"key-add", "--password-stdin", "r", "u", "value=bytes:" + hex(material)}, pw + "\n",
		    "kvadm: no more ids in this store\n"},
		{"insert refused", planted("INSERT ON keys"),
		    {"key-add", "--password-stdin", "r", "u", "value=bytes:" + hex(material)}, pw + "\n",
		    "kvadm: cannot add the key: planted\n"},
		{"sealed record refused", planted("UPDATE ON keys"),
		    {"key-import", "--password-stdin", "r", "u", pem}, pw + "\n", "kvadm: cannot add the key: planted\n"},
		{"wrong password", "", {"key-add", "--password-stdin", "r", "u", "value=bytes:" + hex(material)},
		    "not-" + pw + "\n", "kvadm: wrong password for \"u\" in realm 1 \"r\"\n"},
		{"second file missing", "", {"key-import", "--password-stdin", "r", "u", pem, "/nonexistent.pem"},
		    pw + "\n", "kvadm: /nonexistent.pem: No such file or directory\n"},
		{"new user refused", planted("INSERT ON users"), {"user-add", "--password-stdin", "r", "v"},
		    pw + "\n", "kvadm: cannot add the user: planted\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		// A store of its own for each row: planted triggers and used-up ids stay in the database
		// and would spoil the rows that follow.
		KeyStore s;
		s.ok({"realm-add", "r"});
		s.ok({"user-add", "--password-stdin", "r", "u"}, pw + "\n");
		// Planted only after the realm and the user are in place. The trigger on users would
		// otherwise refuse "u" itself and not the "v" that its row is about.
		ASSERT_EQ(sqlOn(s.path(), row.sql), "");
		// The order is fixed by the failure message below, which explains secrets by their number.
		// User 1 is "u", the first user of a new store. The whole list is searched for in every
		// row, whether or not the command handles each of them.
		std::vector<std::string> secrets = {pw, "not-" + pw, recordKey(s.path(), 1, pw), material, d};
		ProbedRun p(s, row.args, row.input, secrets);
		EXPECT_EQ(p.r.err, row.err);
		// No row expects both a message and success, so an empty err stands for status 0 and any
		// text for status 1.
		EXPECT_EQ(p.r.status, row.err.empty() ? 0 : 1);
		EXPECT_EQ(p.log.find("secret "), std::string::npos) << p.log << "(0 password, 2 record key, 3 key material, 4 private exponent)";
		p.expectClosedOnce();
	}
}

// The same for the commands that decrypt key material of their own:
// verify, which opens a stored key and builds it back for OpenSSL, and the
// import of an encrypted file with its password.
TEST(Kvadm, NoSecretLeftInMemoryAfterVerifyOrAnEncryptedImport)
{
	if (!zeltest::emulatorPrefix().empty())
		GTEST_SKIP() << "the probe reads the host's view of memory, not the emulated guest's";
	const std::string pw = "PW-CANARY-1b9f3e7a-keep-out";
	const std::string filePw = "FILE-PW-CANARY-8e2f60aa";
	const std::string pem = zeltest::keyFile("rsa2048.pkcs1.pem");
	const std::string dBytes = privateExponent(pem);
	const std::string d = dBytes.substr(0, 24);
	// The low end of d as OpenSSL's big integers hold it: least significant
	// byte first.
	const std::string dLow(dBytes.rbegin(), dBytes.rbegin() + 24);
	zeltest::TempDir t;
	// Encrypts the same key that the store gets in plain form. One pair of exponent strings
	// therefore serves both the verify rows and the import rows.
	kvtest::openssl(t.path(), {"pkey", "-in", pem, "-aes256", "-passout", "pass:" + filePw, "-out", "enc.pem"});
	// A certificate for the stored key, so that verify succeeds in the first row. The second row
	// gives an EC certificate against the RSA key, and there exactly "match" has to fail.
	kvtest::openssl(t.path(), {"req", "-x509", "-new", "-key", pem, "-subj", "/CN=k", "-days", "365", "-out", "k.crt"});
	zeltest::writeFile(t / "pw.txt", filePw + "\n");
	zeltest::writeFile(t / "wrong.txt", "not-" + filePw + "\n");
	const struct {
		const char *what;
		std::vector<std::string> args;
		std::string input;
		std::string err;
	} rows[] = {
		{"verify, all hold", {"verify", "--password-stdin", "r", "u", t / "k.crt"}, pw + "\n", ""},
		{"verify, another key's certificate", {"verify", "--password-stdin", "r", "u", zeltest::keyFile("ec-p256.cert.pem")},
		    pw + "\n", "kvadm: key 1 of \"u\" in realm 1 \"r\" fails: match\n"},
		{"encrypted file stored", {"key-import", "--password-stdin", "--key-password-file", t / "pw.txt", "r", "u", t / "enc.pem"},
		    pw + "\n", ""},
		{"wrong file password", {"key-import", "--password-stdin", "--key-password-file", t / "wrong.txt", "r", "u", t / "enc.pem"},
		    pw + "\n", "kvadm: " + t / "enc.pem" + ": wrong password (or a damaged file)\n"},
		{"wrong store password after the file", {"key-import", "--password-stdin", "--key-password-file", t / "pw.txt", "r", "u", t / "enc.pem"},
		    "not-" + pw + "\n", "kvadm: wrong password for \"u\" in realm 1 \"r\"\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		KeyStore s;
		s.ok({"realm-add", "r"});
		s.ok({"user-add", "--password-stdin", "r", "u"}, pw + "\n");
		// Gives verify a key to open, key 1, which its error message names. The encrypted import
		// then adds the same key material a second time.
		s.ok({"key-import", "--password-stdin", "r", "u", pem}, pw + "\n");
		// Six entries, numbered 0 to 5 in the message below. Here 3 is the file's password, not
		// key material as in the test before.
		std::vector<std::string> secrets = {pw, "not-" + pw, recordKey(s.path(), 1, pw), filePw, d, dLow};
		ProbedRun p(s, row.args, row.input, secrets);
		EXPECT_EQ(p.r.err, row.err);
		EXPECT_EQ(p.r.status, row.err.empty() ? 0 : 1);
		EXPECT_EQ(p.log.find("secret "), std::string::npos)
		    << p.log << "(0 password, 2 record key, 3 file password, 4 and 5 private exponent)";
		p.expectClosedOnce();
	}
}

// kvadm on a terminal of its own, with the test store.
struct TerminalRun {
	// The constructor only starts kvadm. Unlike ProbedRun it does not wait, so the test itself has
	// to follow the prompts and then wait for the process or kill it.
	zeltest::PtyProcess pty;
	TerminalRun(const KeyStore &s, const std::vector<std::string> &args)
	{
		zeltest::RunOptions opt;
		opt.env = s.env();
		std::vector<std::string> argv = {zeltest::binPath("kvadm")};
		argv.insert(argv.end(), args.begin(), args.end());
		pty.start(argv, opt);
	}
};

// Stopped at its prompt (^Z) and continued (fg), kvadm asks again with
// echo off: the password typed then never shows. (On the test's terminal
// kvadm leads its own session, so the kernel drops the stop itself; what
// kvadm does about it is the same.)
TEST(Kvadm, PasswordStaysHiddenAfterStopAndContinue)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	TerminalRun t(s, {"user-add", "r", "u"});
	for (const std::string prompt : {"Password for \"u\" in realm \"r\": ", "Repeat password: "}) {
		ASSERT_TRUE(t.pty.expect(prompt)) << zeltest::escaped(t.pty.transcript());
		t.pty.kill(SIGTSTP);
		// The same prompt twice in a row, with nothing in between: this shows that kvadm asked
		// anew. SIGCONT is sent only after that, so the stop has been dealt with by then.
		ASSERT_TRUE(t.pty.expect(prompt + prompt)) << zeltest::escaped(t.pty.transcript());
		t.pty.kill(SIGCONT);
		// Checked between the continue and the typing, the moment at which an echo switched back
		// on for the stop would show the password.
		EXPECT_EQ(t.pty.attr().c_lflag & ECHO, 0u);
		t.pty.send("s3cret\n");
	}
	EXPECT_EQ(t.pty.wait(), 0) << t.pty.err();
	EXPECT_NE(t.pty.transcript().find("added user \"u\" to realm 1 \"r\""), std::string::npos);
	EXPECT_EQ(t.pty.transcript().find("s3cret"), std::string::npos) << zeltest::escaped(t.pty.transcript());
	EXPECT_NE(t.pty.attr().c_lflag & ECHO, 0u);
	s.use();
	crypto_handle_t h = nullptr;
	ASSERT_EQ(crypto_init(&h), 0);
	// Shows that neither the stop nor the second prompt left anything in the stored password.
	EXPECT_EQ(crypto_login(h, "u", "s3cret"), 0);
	crypto_fini(h);
}

// By the time kvadm asks for a password, a crash can no longer write it
// into a core file.
TEST(Kvadm, NoCoreFileOnceItAsksForAPassword)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	TerminalRun t(s, {"user-add", "r", "u"});
	ASSERT_TRUE(t.pty.expect("Password for \"u\" in realm \"r\": ")) << t.pty.transcript();
	// Read while kvadm waits at its prompt, so these are the limits that would hold if it crashed
	// with the password half typed.
	std::string limits = zeltest::readFile("/proc/" + std::to_string(t.pty.pid()) + "/limits");
	size_t at = limits.find("Max core file size");
	ASSERT_NE(at, std::string::npos) << limits;
	std::string line = limits.substr(at, limits.find('\n', at) - at);
	// The line has the name in 25 columns and then the soft and the hard limit in 20 each, so 63
	// characters reach well into the hard limit. Both must be 0: a digit from 1 to 9 betrays
	// another number, and "u" betrays "unlimited". The name "Max core file size" contains none of
	// these characters.
	EXPECT_EQ(line.substr(0, 63).find_first_of("123456789u"), std::string::npos) << line;
	// kvadm would go on waiting for a password, and the test has what it needs.
	t.pty.kill(SIGKILL);
}

// By then, too, the private parts of the keys it reads go to OpenSSL's
// secure heap, whose pages no core file holds.
TEST(Kvadm, KeysGoToMemoryLeftOutOfCoreFiles)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	TerminalRun t(s, {"user-add", "r", "u"});
	ASSERT_TRUE(t.pty.expect("Password for \"u\" in realm \"r\": ")) << t.pty.transcript();
	if (!zeltest::emulatorPrefix().empty()) {
		printf("skipped: the emulator's mappings are not kvadm's\n");
		t.pty.kill(SIGKILL);
		return;
	}
	std::string flags;
	ASSERT_TRUE(zeltest::secureArenaFlags(t.pty.pid(), 64 * 1024, &flags));
	// "dd" is the kernel's mark in VmFlags for a mapping that is not dumped. The blanks around it
	// make sure that the whole word is matched.
	EXPECT_NE(flags.find(" dd "), std::string::npos) << "VmFlags:" << flags;
	t.pty.kill(SIGKILL);
}

// How often each of NEEDLES lies in the writable memory of PID outside
// OpenSSL's secure heap (the anonymous mapping of SIZE between two guard
// pages, as secureArenaFlags() finds it), read from outside while PID
// waits. -1 when the memory cannot be read.
std::vector<int> hitsOutsideSecureHeap(pid_t pid, size_t size, const std::vector<std::string> &needles)
{
	struct mapping {
		unsigned long start, end;
		std::string perms, path;
	};
	std::vector<mapping> maps;
	std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
	std::string line;
	while (std::getline(in, line)) {
		mapping m = {0, 0, "", ""};
		char perms[8] = "", path[4096] = "";
		if (sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %4095s", &m.start, &m.end, perms, path) >= 3) {
			m.perms = perms;
			m.path = path;
			maps.push_back(m);
		}
	}
	std::vector<int> hits(needles.size(), maps.empty() ? -1 : 0);
	unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
	for (size_t i = 0; i < maps.size(); i++) {
		const mapping &m = maps[i];
		if (m.perms.substr(0, 2) != "rw" || m.end - m.start >= (1ul << 40))
			continue;
		bool arena = m.path.empty() && m.end - m.start == size && i > 0 && i + 1 < maps.size() &&
		             maps[i - 1].perms == "---p" && maps[i - 1].end == m.start &&
		             maps[i - 1].end - maps[i - 1].start == page && maps[i + 1].perms == "---p" &&
		             maps[i + 1].start == m.end;
		if (arena)
			continue;
#ifdef __SANITIZE_ADDRESS__
		// The sanitizer lays out and grows the frames its own way, and a
		// few bytes of a key's part stay on the machine stack at the
		// prompt there: in that build the row reads the heaps alone; in
		// the normal build it reads everything.
		if (m.path == "[stack]")
			continue;
#endif
		std::string bytes(m.end - m.start, '\0');
		struct iovec local = {&bytes[0], bytes.size()}, remote = {(void *)m.start, bytes.size()};
		ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
		if (got <= 0)
			continue;
		bytes.resize((size_t)got);
		for (size_t k = 0; k < needles.size(); k++)
			for (size_t at = bytes.find(needles[k]); at != std::string::npos; at = bytes.find(needles[k], at + 1))
				hits[k]++;
	}
	return hits;
}

// While key-import waits at the prompt for the store's password, the
// private parts of the key it read are in the secure heap alone: big-endian
// as a key list holds them, or least significant byte first as OpenSSL's
// numbers hold them, nowhere else in kvadm's memory.
TEST(Kvadm, WhileImportAsksNoPrivatePartLiesOutsideTheSecureHeap)
{
	if (!zeltest::emulatorPrefix().empty())
		GTEST_SKIP() << "the emulator's memory is not kvadm's";
	zeltest::TempDir t;
	const std::string rsa = zeltest::keyFile("rsa2048.pkcs1.pem"), ec = zeltest::keyFile("ec-p256.sec1.pem");
	kvtest::openssl(t.path(), {"req", "-x509", "-new", "-key", rsa, "-subj", "/CN=r", "-days", "30", "-out", "rsa.crt"});
	kvtest::openssl(t.path(), {"req", "-x509", "-new", "-key", ec, "-subj", "/CN=e", "-days", "30", "-out", "ec.crt"});
	const std::string d = privateExponent(rsa);
	const std::string scalar = "\xe6\x73\x4c\x6f\xc6\x36\x27\x97\xd7\xd6\x4c\xe8\xb6\xc3\x81\x8c"
	                           "\x51\x75\x19\x42\xdb\x3d\xe4\x98\xf8\x60\x52\x9d\xf3\x5b\xa2\xf0";
	auto slices = [](const std::string &big) {
		std::string low(big.rbegin(), big.rend());
		return std::vector<std::string>{big.substr(0, 24), big.substr(big.size() - 24), low.substr(0, 24),
		    low.substr(low.size() - 24)};
	};
	const struct {
		const char *what;
		std::vector<std::string> files;
		std::vector<std::string> secrets;
	} rows[] = {
	    {"--replace, RSA", {rsa, t / "rsa.crt"}, slices(d)},
	    {"--replace, EC", {ec, t / "ec.crt"}, slices(scalar)},
	    {"a plain import, RSA", {rsa}, slices(d)},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		KeyStore s;
		s.ok({"realm-add", "--default", "r"});
		s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
		std::vector<std::string> args = {"key-import"};
		if (row.files.size() > 1)
			args.push_back("--replace");
		args.insert(args.end(), {"r", "u"});
		args.insert(args.end(), row.files.begin(), row.files.end());
		TerminalRun run(s, args);
		ASSERT_TRUE(run.pty.expect("Password for \"u\" in realm \"r\": ")) << zeltest::escaped(run.pty.transcript());
		std::vector<int> hits = hitsOutsideSecureHeap(run.pty.pid(), 64 * 1024, row.secrets);
		EXPECT_EQ(hits, std::vector<int>(row.secrets.size(), 0)) << "(big-endian head and tail, then least significant first)";
		run.pty.send("pw\n");
		EXPECT_EQ(run.pty.wait(), 0) << run.pty.err();
	}
}

// One password length everywhere: PASSPHRASE_MAX, 1023 bytes, the most
// the loaders' prompt keeps. The longest works end to end with privpush
// -P; a longer one is refused when it is set.
TEST(Kvadm, OnePasswordLengthFromKvadmToPrivpush)
{
	// The two lengths on either side of the limit: one byte more turns the accepted password into
	// the refused one.
	const std::string longest(1023, 'p'), tooLong(1024, 'p');
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	const struct {
		std::vector<std::string> args;
		std::string input;
		std::string err;
	} rows[] = {
		{{"user-add", "--password-stdin", "r", "u"}, longest + "\n", ""},
		{{"key-import", "--password-stdin", "r", "u", zeltest::keyFile("rsa2048.pkcs1.pem")}, longest + "\n", ""},
		{{"user-add", "--password-stdin", "r", "v"}, tooLong + "\n", "kvadm: password longer than 1023 bytes\n"},
		{{"key-add", "--password-stdin", "r", "u", "a=uint32:1"}, tooLong + "\n", "kvadm: password longer than 1023 bytes\n"},
	};
	for (const auto &row : rows) {
		// The trace shows the length without the newline, 1023 or 1024, and not the password
		// itself.
		SCOPED_TRACE(row.args[0] + " with " + std::to_string(row.input.size() - 1) + " bytes");
		zeltest::RunResult r = s.kv(row.args, row.input);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
	}
	// Shows that the refused rows stored nothing: there is no user "v", and the one key is the
	// imported one.
	EXPECT_EQ(s.ok({"list", "r"}), "realm 1 \"r\" default\n  user \"u\"\n"
	                               "    key 1 %type=4 key_type=\"rsa\" bits=2048 key_id=98bc3fa30ed5e31c2fe90c6d85d0fa6901a2891a"
	                               " label=\"rsa2048.pkcs1.pem\"\n");

	zeltest::FakeDevice device;
	zeltest::RunOptions opt = device.options(s.env());
	opt.newSession = true;
	zeltest::RunResult r = zeltest::run({zeltest::binPath("privpush"), "-R", "r", "-U", "u", "-P", longest}, opt);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	// Status 0 and an empty standard error are not enough here. The device must really have
	// received the key, which needs a login with all 1023 bytes.
	EXPECT_TRUE(device.handedOver()) << "no key handed over";

	// At the terminal the same: the longest is taken whole, a longer one
	// refused whole, never cut to the longest.
	TerminalRun ok(s, {"user-add", "r", "w"});
	for (const char *prompt : {"Password for \"w\" in realm \"r\": ", "Repeat password: "}) {
		ASSERT_TRUE(ok.pty.expect(prompt)) << zeltest::escaped(ok.pty.transcript());
		ok.pty.send(longest + "\n");
	}
	EXPECT_EQ(ok.pty.wait(), 0) << ok.pty.err();
	EXPECT_EQ(ok.pty.err(), "");
	TerminalRun t(s, {"user-add", "r", "x"});
	ASSERT_TRUE(t.pty.expect("Password for \"x\" in realm \"r\": "));
	// Sent once only: the length is refused at the first entry, before any repeat prompt. The line
	// is still far below the 4096 bytes that a Linux terminal takes in line mode, so all 1024
	// reach kvadm.
	t.pty.send(tooLong + "\n");
	EXPECT_EQ(t.pty.wait(), 1);
	EXPECT_EQ(t.pty.err(), "kvadm: password longer than 1023 bytes\n");
}

// A password is a C string to the library and the loaders: a NUL byte on
// standard input would cut it there (to nothing, when it leads), so the
// line is refused whole. Without the NUL the same heads are passwords.
TEST(Kvadm, PasswordWithANulByteIsRefused)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	// The password is just "a" on purpose. If "a\0long-tail" were cut at the NUL, the key-add
	// below would log in with it and store a key.
	s.ok({"user-add", "--password-stdin", "r", "u"}, "a\n");
	const std::string err = "kvadm: password on standard input with a NUL byte in it\n";
	// The lengths are spelled out because a string built from the bare literal would stop at the
	// NUL: "a", the NUL, nine letters of tail and the newline make 12. The last two rows give the
	// same heads without the NUL, "a" and the empty password, and both are accepted.
	const struct {
		std::vector<std::string> args;
		std::string input;
		std::string err;
	} rows[] = {
		{{"user-add", "--password-stdin", "r", "v"}, std::string("a\0long-tail\n", 12), err},
		{{"user-add", "--password-stdin", "r", "v"}, std::string("\0\n", 2), err},
		{{"key-add", "--password-stdin", "r", "u", "a=uint32:1"}, std::string("a\0long-tail\n", 12), err},
		{{"key-add", "--password-stdin", "r", "u", "a=uint32:1"}, "a\n", ""},
		{{"user-add", "--password-stdin", "r", "w"}, "\n", ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.args[0] + " <<< " + zeltest::escaped(row.input));
		std::string before = zeltest::readFile(s.path());
		zeltest::RunResult r = s.kv(row.args, row.input);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
		if (!row.err.empty()) {
			EXPECT_TRUE(zeltest::readFile(s.path()) == before) << "a refused password changed the store";
		}
	}
	// Key 1 comes from the one accepted key-add and "w" from the empty password. "v" was refused
	// twice and must be missing.
	EXPECT_EQ(s.ok({"list", "r"}), "realm 1 \"r\" default\n  user \"u\"\n    key 1 %type=-\n  user \"w\"\n");
}

// A malformed word may be key material typed in the wrong place: the
// message gives its position and the attribute's name, never a byte of
// the value (made here of letters no message has).
TEST(Kvadm, MalformedWordsNeverShowTheirValue)
{
	// 15 characters, an odd number, so "bytes:" with it fails on the count of digits. One more "Q"
	// makes 16, and only then does the check for hex digits get its turn.
	const std::string v = "QZXJKQZXJKQZXJK";
	KeyStore s;
	s.ok({"realm-add", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	const struct {
		std::string line; // the words of a command line, and of a list file's second line
		std::string err;  // after "kvadm: " (and "FILE:2: ")
	} rows[] = {
		{v, "attribute 1 is not NAME=TYPE:VALUE"},
		{"a=uint32:1 bytes:" + v, "attribute 2 is not NAME=TYPE:VALUE"},
		{"value=" + v, "attribute \"value\" is not NAME=TYPE:VALUE"},
		{"value=" + v + ":" + v, "attribute \"value\": unknown type (boolean, boolean_value, byte, int8, uint8, int16, "
		                         "uint16, int32, uint32, int64, uint64, string, bytes)"},
		{"value=bytes:" + v, "attribute \"value\": not an even number of hex digits"},
		{"value=bytes:" + v + "Q", "attribute \"value\": not hex digits"},
		{"value=int32:" + v, "attribute \"value\": not a number in range"},
		{"value=uint64:0x" + v, "attribute \"value\": not a number in range"},
		{"value=boolean_value:" + v, "attribute \"value\": not true, false, 1 or 0"},
		{"value=boolean:" + v, "attribute \"value\": a boolean flag takes no value"},
		{"value=string:" + v + " value=bytes:00", "attribute \"value\": given twice"},
	};
	// Looks for each letter by itself, so even a single character of the value in a message is
	// found. The capitals in "NAME=TYPE:VALUE" share none with it.
	auto noValueIn = [&](const std::string &err) {
		for (char c : v)
			EXPECT_EQ(err.find(c), std::string::npos) << err;
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.line);
		std::vector<std::string> args = {"key-add", "--password-stdin", "r", "u"};
		// Splits at single blanks, and the last word is pushed when no blank is left. In
		// "a=uint32:1 bytes:..." the first blank is at 10, so the next word begins at 11. After
		// the last word at is one past the size, which ends the loop.
		for (size_t at = 0, sp; at <= row.line.size(); at = sp + 1) {
			sp = row.line.find(' ', at);
			if (sp == std::string::npos)
				sp = row.line.size();
			args.push_back(row.line.substr(at, sp - at));
		}
		zeltest::RunResult r = s.kv(args, "pw\n");
		EXPECT_EQ(r.err, "kvadm: " + row.err + "\n");
		EXPECT_EQ(r.status, 1);
		noValueIn(r.err);

		std::string file = s.dir() / "keys.txt";
		zeltest::writeFile(file, "a=uint32:1\n" + row.line + "\n");
		r = s.kv({"key-add", "--password-stdin", "--from", file, "r", "u"}, "pw\n");
		EXPECT_EQ(r.err, "kvadm: " + file + ":2: " + row.err + "\n");
		EXPECT_EQ(r.status, 1);
		// The file's path may contain any letter, so it is kept out of the search. Dropping as
		// many bytes as the path has leaves its last seven, "eys.txt", because "kvadm: " stands
		// before it. None of those is a letter of the value.
		noValueIn(r.err.substr(file.size()));
	}
	EXPECT_EQ(s.ok({"list"}), "no default realm (kvadm realm-default LABEL chooses one)\nrealm 1 \"r\"\n  user \"u\"\n");
}

// Key files and list files of the wrong kind are refused with one line,
// before anything is read: a FIFO with no writer must not hang kvadm, and
// a huge file must not be allocated.
TEST(Kvadm, InputFilesMustBeRegularAndOfSaneSize)
{
	KeyStore s;
	s.ok({"realm-add", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	const std::string fifo = s.dir() / "fifo", dir = s.dir() / "dir", bigKey = s.dir() / "big.pem",
	                  bigList = s.dir() / "big.txt";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
	zeltest::writeFile(bigKey, "");
	// One byte over the limit of 1048576. truncate() only sets the length, so no data has to be
	// written, and it needs the file that the line above made.
	ASSERT_EQ(truncate(bigKey.c_str(), (1 << 20) + 1), 0);
	zeltest::writeFile(bigList, "");
	// Again one byte too many, here over 67108864, the larger limit that list files have.
	ASSERT_EQ(truncate(bigList.c_str(), (64 << 20) + 1), 0);
	const struct {
		std::string file;
		bool listFile;
		std::string err;
	} rows[] = {
		{fifo, false, fifo + ": a FIFO, not a key file"},
		{dir, false, dir + ": a directory, not a key file"},
		{"/dev/null", false, "/dev/null: a device, not a key file"},
		{bigKey, false, bigKey + ": larger than 1048576 bytes, not a key file"},
		{fifo, true, fifo + ": a FIFO, not a list file"},
		{dir, true, dir + ": a directory, not a list file"},
		{"/dev/zero", true, "/dev/zero: a device, not a list file"},
		{bigList, true, bigList + ": larger than 67108864 bytes, not a list file"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		// The FIFO and the folder are given once as a key file and once as a list file: both ways
		// in must refuse them, each with its own wording.
		std::vector<std::string> args = row.listFile
		    ? std::vector<std::string>{"key-add", "--password-stdin", "--from", row.file, "r", "u"}
		    : std::vector<std::string>{"key-import", "--password-stdin", "r", "u", row.file};
		zeltest::RunResult r = s.kv(args, "pw\n");
		EXPECT_EQ(r.err, "kvadm: " + row.err + "\n");
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(s.ok({"list"}), "no default realm (kvadm realm-default LABEL chooses one)\nrealm 1 \"r\"\n  user \"u\"\n");
}

// With standard input closed, the next file kvadm opens must not become
// it: the password is then read from /dev/null, not from the store.
TEST(Kvadm, ClosedStandardInputReadsAsEmpty)
{
	KeyStore s;
	s.ok({"realm-add", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	zeltest::RunOptions opt;
	opt.closedStdin = true;
	opt.newSession = true;
	opt.env = s.env();
	// open() returns the lowest free descriptor, which is 0 when standard input is closed. The
	// store would then take that number, and a password read from descriptor 0 would be bytes of
	// the database.
	zeltest::RunResult r =
	    zeltest::run({zeltest::binPath("kvadm"), "key-add", "--password-stdin", "r", "u", "a=uint32:1"}, opt);
	EXPECT_EQ(r.err, "kvadm: no password on standard input\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Kvadm, MessagesEscapeControlBytesOfPaths)
{
	// A file name is outside text: in a message it must not steer the
	// terminal or add a line of its own. A plain one prints as it is.
	zeltest::TempDir dir;
	// Control bytes are shown as a backslash, "x" and two hex digits, so the newline becomes the
	// four characters \x0a and the forged text stays on the same line. The "[2J" behind the escape
	// byte is printable and remains as it is.
	struct {
		const char *what;
		std::string name, shown;
	} rows[] = {
		{"plain name", "store", "store"},
		{"clear and a forged line", "s\x1b[2J\nkvadm: forged", "s\\x1b[2J\\x0akvadm: forged"},
		{"bell and DEL", "s\x07\x7f", "s\\x07\\x7f"},
	};
	for (const auto &row : rows) {
		// list goes first, while no store exists, to get the error message. The init after it then
		// makes a store under the same raw name, which checks the escaping on standard output too.
		zeltest::RunResult r = zeltest::run({zeltest::binPath("kvadm"), "-s", dir / row.name, "list"});
		EXPECT_EQ(r.err, "kvadm: " + dir.path() + "/" + row.shown + ": no store there (kvadm init makes one)\n")
		    << row.what;
		EXPECT_EQ(r.status, 1) << row.what;
		r = zeltest::run({zeltest::binPath("kvadm"), "-s", dir / row.name, "init"});
		EXPECT_EQ(r.out, "created store " + dir.path() + "/" + row.shown + "\n") << row.what;
		EXPECT_EQ(r.status, 0) << row.what;
	}
}

} // namespace
