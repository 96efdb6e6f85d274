// privpush as a user meets it: against key stores made with kvadm, its
// device reached through the ioctl test double or the driver emulator,
// standard output, standard error and exit status checked byte for byte,
// and what the driver received unpacked and compared with what was stored.
#include "fakedevice.h"
#include "keystore.h"
#include "nvprint.h"
#include "proc.h"
#include "rows.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <set>

using namespace zeltest;

namespace {

const std::string kPw = "pw";
// As long as a key-store password may be (PASSPHRASE_MAX).
const std::string kLongest(1023, 'p');

// One stored attribute: the kvadm word's parts and how nvlist_print shows the value.
struct Attr {
	std::string name, type, value, shown;
};
using Key = std::vector<Attr>;

bool isPublic(const std::string &name)
{
	static const std::set<std::string> pub = {"%type", "label", "id", "key_type", "modulus",
	    "public_exponent", "ec_params", "ec_point"};
	return pub.count(name) > 0;
}

std::string listing(const Key &k, bool masked)
{
	std::string s = "nvlist version: 0\n";
	for (const Attr &a : k)
		s += "\t" + a.name + " = " + (masked && !isPublic(a.name) ? "<masked>" : a.shown) + "\n";
	return s;
}

// The secrets of every private key carry the canary: bytes 0x5a and "ZZcanary".
Key privateKey(const std::string &label)
{
	return {{"%type", "uint32", "4", "0x4"}, {"label", "string", label, label},
	    {"key_type", "string", "rsa", "rsa"}, {"modulus", "bytes", "c31f", "0xc3 0x1f"},
	    {"public_exponent", "bytes", "010001", "0x1 0x0 0x1"},
	    {"private_exponent", "bytes", "5a5a5a5a", "0x5a 0x5a 0x5a 0x5a"},
	    {"prime_1", "bytes", "5a5a", "0x5a 0x5a"}, {"coefficient", "string", "ZZcanary", "ZZcanary"}};
}
Key publicKey(const std::string &label)
{
	return {{"%type", "uint32", "3", "0x3"}, {"label", "string", label, label},
	    {"modulus", "bytes", "c31f", "0xc3 0x1f"}};
}
Key dataObject()
{
	return {{"%type", "uint32", "1", "0x1"}, {"label", "string", "notes", "notes"},
	    {"value", "string", "ZZcanary", "ZZcanary"}};
}
// "%type" 4, but as int32: not a private key.
Key int32Type()
{
	return {{"%type", "int32", "4", "4"}, {"label", "string", "int32", "int32"},
	    {"private_exponent", "bytes", "5a5a", "0x5a 0x5a"}};
}
// Each type kvadm can store, under public names where there are enough,
// and all of them again under names that must be masked.
Key everyType()
{
	Key k = {{"%type", "uint32", "4", "0x4"}, {"label", "string", "every", "every"},
	    {"id", "bytes", "0a0b", "0xa 0xb"}, {"key_type", "int64", "-5", "-5"},
	    {"modulus", "uint64", "1099511627776", "0x10000000000"},
	    {"public_exponent", "int16", "-3", "-3"}, {"ec_params", "byte", "7", "0x07"},
	    {"ec_point", "boolean", "", "1"}};
	Key secret = {{"s_boolean", "boolean", "", "1"}, {"s_boolean_value", "boolean_value", "1", "1"},
	    {"s_byte", "byte", "90", "0x5a"}, {"s_int8", "int8", "90", "90"},
	    {"s_uint8", "uint8", "90", "0x5a"}, {"s_int16", "int16", "23130", "23130"},
	    {"s_uint16", "uint16", "23130", "0x5a5a"}, {"s_int32", "int32", "-90", "-90"},
	    {"s_uint32", "uint32", "1515870810", "0x5a5a5a5a"},
	    {"s_int64", "int64", "6510615555426900570", "6510615555426900570"},
	    {"s_uint64", "uint64", "6510615555426900570", "0x5a5a5a5a5a5a5a5a"},
	    {"s_string", "string", "ZZcanary", "ZZcanary"},
	    {"s_bytes", "bytes", "5a5a5a", "0x5a 0x5a 0x5a"}};
	k.insert(k.end(), secret.begin(), secret.end());
	return k;
}

// The attribute words kvadm takes for K.
std::vector<std::string> words(const Key &k)
{
	std::vector<std::string> out;
	for (const Attr &a : k)
		out.push_back(a.name + "=" + a.type + ":" + a.value);
	return out;
}

void addRealm(const KeyStore &s, const std::string &label, bool isDefault = false)
{
	if (isDefault)
		s.ok({"realm-add", "--default", label});
	else
		s.ok({"realm-add", label});
}
void addUser(const KeyStore &s, const std::string &realm, const std::string &name,
    const std::string &pw = kPw)
{
	s.ok({"user-add", "--password-stdin", realm, name}, pw + "\n");
}
int addKey(const KeyStore &s, const std::string &realm, const std::string &user, const Key &k)
{
	return s.addKey(realm, user, kPw, words(k));
}
// One realm "alpha", the default, with the user "u".
std::unique_ptr<KeyStore> standardStore()
{
	std::unique_ptr<KeyStore> s(new KeyStore);
	addRealm(*s, "alpha", true);
	addUser(*s, "alpha", "u");
	return s;
}

std::string header(int id) { return "Key #" + std::to_string(id) + "\n--------\n"; }
std::string entry(int id, const Key &k) { return header(id) + listing(k, true); }
const std::string kNone = "No private keys found.\nnkeys= 0\n";
const std::string kOne = "nkeys= 1\n";

// privpush on the recording fake of the device. CLOSES, shell
// redirections such as ">&-", closes standard descriptors for the run.
struct FakeRun {
	FakeDevice dev;
	RunResult r;
	FakeRun(const KeyStore &store, std::vector<std::string> args, std::vector<std::string> env = {},
	    const std::string &closes = "")
	{
		RunOptions opt;
		opt.env = store.env();
		dev.addTo(opt, env);
		opt.newSession = true;
		args.insert(args.begin(), binPath("privpush"));
		if (!closes.empty()) {
			std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$@\" " + closes, "sh"};
			args = emulatedArgv(args);
			args.insert(args.begin(), sh.begin(), sh.end());
		}
		r = run(args, opt);
	}
	bool opened() { return dev.opened(); }
	bool handedOver() { return dev.handedOver(); }
	// The payload, after checking the record's line.
	std::string payload()
	{
		std::string line, body;
		EXPECT_TRUE(dev.itemParts(&line, &body)) << escaped(dev.item());
		EXPECT_EQ(line, "17 -1 " + std::to_string(body.size()));
		return body;
	}
};

std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> out;
	size_t at = 0, nl;
	while ((nl = text.find('\n', at)) != std::string::npos) {
		out.push_back(text.substr(at, nl - at));
		at = nl + 1;
	}
	return out;
}

// "0x.. 0x.. ...", as a uint8 array prints.
bool isByteList(const std::string &s)
{
	size_t at = 0;
	while (at < s.size()) {
		if (s.compare(at, 2, "0x") != 0)
			return false;
		size_t end = s.find_first_not_of("0123456789abcdef", at + 2);
		if (end == at + 2)
			return false;
		if (end == std::string::npos)
			return true;
		if (s[end] != ' ')
			return false;
		at = end + 1;
	}
	return false;
}

void expectNoCanary(const std::string &out)
{
	EXPECT_EQ(out.find("ZZcanary"), std::string::npos) << out;
	EXPECT_EQ(out.find("0x5a"), std::string::npos) << out;
	EXPECT_EQ(out.find("23130"), std::string::npos) << out;
}

TEST(PrivpushWalk, ListsUpToTheFirstPrivateKeyAndHandsItOver)
{
	struct Row {
		const char *what;
		std::vector<Key> keys;
		std::set<int> tampered;  // indexes into keys
		int listed;              // keys reached by the walk
		int handed;              // index of the key handed over, or -1
	};
	const Row rows[] = {
		{"no keys", {}, {}, 0, -1},
		{"none private", {publicKey("a"), dataObject()}, {}, 2, -1},
		{"private second of three", {publicKey("a"), privateKey("b"), privateKey("c")}, {}, 2, 1},
		{"two private", {privateKey("a"), privateKey("b")}, {}, 1, 0},
		{"type as int32", {int32Type()}, {}, 1, -1},
		{"failed retrieval skipped", {publicKey("a"), privateKey("bad"), privateKey("c")}, {1}, 3, 2},
		{"every attribute type", {everyType()}, {}, 1, 0},
	};
	eachRow(rows, [](const Row &row) {
		std::unique_ptr<KeyStore> store(standardStore());
		std::vector<int> ids;
		for (const Key &k : row.keys)
			ids.push_back(addKey(*store, "alpha", "u", k));
		for (int t : row.tampered)
			store->tamper(ids[t]);

		std::string want;
		for (int i = 0; i < row.listed; i++)
			want += row.tampered.count(i) ? header(ids[i]) : entry(ids[i], row.keys[i]);
		want += row.handed < 0 ? kNone : kOne;

		FakeRun run(*store, {"-R", "alpha", "-U", "u", "-P", kPw});
		EXPECT_EQ(run.r.out, want);
		EXPECT_EQ(run.r.err, "");
		EXPECT_EQ(run.r.status, 0);
		EXPECT_TRUE(run.opened());
		expectNoCanary(run.r.out);
		ASSERT_EQ(run.handedOver(), row.handed >= 0);
		if (row.handed >= 0) {
			EXPECT_EQ(unpackedText(run.payload()), listing(row.keys[row.handed], false));
		}
	});
}

TEST(PrivpushLogin, RealmLookupAndPassword)
{
	KeyStore store;
	addRealm(store, "alpha", true);
	addRealm(store, "beta");
	addRealm(store, "");
	Key a = privateKey("in-alpha"), b = privateKey("in-beta"), c = privateKey("in-empty");
	addUser(store, "alpha", "u");
	addUser(store, "alpha", "nopw", "");
	addUser(store, "alpha", "long", kLongest);
	addUser(store, "beta", "u");
	addUser(store, "", "u");
	int ida = addKey(store, "alpha", "u", a);
	int idb = addKey(store, "beta", "u", b);
	int idc = addKey(store, "", "u", c);

	struct {
		std::vector<std::string> args;
		std::string out, err;
		int status;
	} rows[] = {
		{{"-R", "beta", "-U", "u", "-P", kPw}, entry(idb, b) + kOne, "", 0},
		// Labels compare exactly; a miss logs into the default realm.
		{{"-R", "Beta", "-U", "u", "-P", kPw}, entry(ida, a) + kOne, "Unknown realm: Beta\n", 0},
		{{"-R", "beta ", "-U", "u", "-P", kPw}, entry(ida, a) + kOne, "Unknown realm: beta \n", 0},
		{{"-R", "", "-U", "u", "-P", kPw}, entry(idc, c) + kOne, "", 0},
		// An empty -P is an empty password, not a missing one.
		{{"-R", "alpha", "-U", "nopw", "-P", ""}, kNone, "", 0},
		{{"-R", "alpha", "-U", "u", "-P", ""}, "", "crypto_login: Permission denied\n", 1},
		{{"-R", "alpha", "-U", "u", "-P", "wrong"}, "", "crypto_login: Permission denied\n", 1},
		{{"-R", "alpha", "-U", "nobody", "-P", kPw}, "", "crypto_login: Permission denied\n", 1},
		// -P is used whole at any length: one byte past the longest
		// password is another password, never cut back to the stored one.
		{{"-R", "alpha", "-U", "long", "-P", kLongest}, kNone, "", 0},
		{{"-R", "alpha", "-U", "long", "-P", kLongest + "p"}, "",
		    "crypto_login: Permission denied\n", 1},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(escaped(row.args[1]) + " " + row.args[3] + " " + escaped(row.args[5].substr(0, 20)));
		FakeRun run(store, row.args);
		EXPECT_EQ(run.r.out, row.out);
		EXPECT_EQ(run.r.err, row.err);
		EXPECT_EQ(run.r.status, row.status);
		// A refused login stops before the device is opened.
		EXPECT_EQ(run.opened(), row.status == 0);
	}
}

TEST(PrivpushDevice, MissingNodeAndRefusals)
{
	std::unique_ptr<KeyStore> store(standardStore());
	Key pub = publicKey("a"), priv = privateKey("b");
	int idPub = addKey(*store, "alpha", "u", pub);
	std::vector<std::string> args = {"-R", "alpha", "-U", "u", "-P", kPw};

	FakeRun noKey(*store, args, {kFakeNoNode});
	EXPECT_EQ(noKey.r.out, entry(idPub, pub) + kNone);
	EXPECT_EQ(noKey.r.err, "");
	EXPECT_EQ(noKey.r.status, 0);

	int idPriv = addKey(*store, "alpha", "u", priv);
	std::string listed = entry(idPub, pub) + entry(idPriv, priv);
	struct {
		std::vector<std::string> env;
		std::string err;
	} rows[] = {
		{{kFakeNoNode}, "ioctl failure: Bad file descriptor\n"},
		{{fakeRefusal(16)}, "ioctl failure: Device or resource busy\n"},
		{{"LD_PRELOAD=" + testBin("libpackfail.so")}, "nvlist_pack: Cannot allocate memory\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.err);
		FakeRun run(*store, args, row.env);
		EXPECT_EQ(run.r.out, listed); // no count line
		EXPECT_EQ(run.r.err, row.err);
		EXPECT_EQ(run.r.status, 1);
		EXPECT_FALSE(run.handedOver());
	}
}

TEST(PrivpushDescriptors, ClosedStandardStreamsBecomeNeitherStoreNorDevice)
{
	std::unique_ptr<KeyStore> store(standardStore());
	addKey(*store, "alpha", "u", privateKey("k"));
	std::string stored = readFile(store->path());
	struct {
		const char *closes;
		std::vector<std::string> env;
		int status;
	} rows[] = {
	    {">&-", {}, 0},                      // the listing has nowhere to go
	    {"2>&-", {fakeRefusal(5)}, 1},       // nor the hand-off's error line
	    {"<&- >&- 2>&-", {}, 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.closes);
		FakeRun run(*store, {"-R", "alpha", "-U", "u", "-P", kPw}, row.env, row.closes);
		EXPECT_EQ(run.r.status, row.status) << run.r.err;
		EXPECT_EQ(run.handedOver(), row.status == 0);
		EXPECT_TRUE(run.opened());
		EXPECT_EQ(escaped(run.dev.written()), "");
		EXPECT_TRUE(readFile(store->path()) == stored) << "the store was written to";
	}
}

TEST(PrivpushPassword, NoTerminalIsAFailureBeforeTheStore)
{
	// The store does not exist: any provider call would say so.
	RunOptions opt;
	opt.env = {"KEYVAULT_STORE=/nonexistent/keyvault.db"};
	opt.newSession = true;
	opt.input = "pw\n";
	RunResult r = run({binPath("privpush"), "-R", "alpha", "-U", "u"}, opt);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "getpassphrase: cannot read password\n");
	EXPECT_EQ(r.status, 1);
}

struct PtyRun {
	TempDir dir;
	FakeDevice dev;
	PtyProcess pty;
	void start(const KeyStore &store, const std::string &user)
	{
		RunOptions opt;
		opt.env = store.env();
		dev.addTo(opt);
		pty.start({binPath("privpush"), "-R", "alpha", "-U", user}, opt, "", dir / "out");
		ASSERT_TRUE(pty.expect("Enter Password: ")) << escaped(pty.transcript());
	}
	std::string out() { return readFile(dir / "out"); }
};

TEST(PrivpushPassword, PromptOnTheTerminal)
{
	std::unique_ptr<KeyStore> store(standardStore());
	addUser(*store, "alpha", "nopw", "");
	addUser(*store, "alpha", "long", kLongest);
	Key k = privateKey("k");
	int id = addKey(*store, "alpha", "u", k);
	struct {
		std::string user, typed, out, err;
		int status;
	} rows[] = {
		{"u", kPw + "\n", entry(id, k) + kOne, "", 0},
		{"nopw", "\n", kNone, "", 0}, // an empty line is an empty password
		{"u", "\n", "", "crypto_login: Permission denied\n", 1},
		{"u", "\x04", "", "getpassphrase: cannot read password\n", 1},
		{"long", kLongest + "\n", kNone, "", 0},
		// Refused before the store is opened, not cut to the stored password.
		{"long", kLongest + "p\n", "", "getpassphrase: password longer than 1023 bytes\n", 1},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.user + " " + escaped(row.typed.substr(0, 20)));
		PtyRun p;
		p.start(*store, row.user);
		EXPECT_FALSE(p.pty.attr().c_lflag & ECHO);
		p.pty.send(row.typed);
		EXPECT_EQ(p.pty.wait(), row.status);
		EXPECT_EQ(p.out(), row.out);
		EXPECT_EQ(p.pty.err(), row.err);
		EXPECT_EQ(p.pty.transcript(), "Enter Password: \r\n");
		EXPECT_TRUE(p.pty.attr().c_lflag & ECHO);
	}

	PtyRun p;
	p.start(*store, "u");
	p.pty.send(kPw.substr(0, 1));
	p.pty.kill(SIGINT);
	EXPECT_EQ(p.pty.wait(), 128 + SIGINT);
	EXPECT_EQ(p.out(), "");
	EXPECT_TRUE(p.pty.attr().c_lflag & ECHO);
	EXPECT_FALSE(p.dev.handedOver());
}

// Under the driver emulator: what the driver keeps is the exact list.
struct EmuRun {
	TempDir spool;
	RunResult r;
	EmuRun(const KeyStore &store, std::vector<std::string> emuArgs)
	{
		RunOptions opt;
		opt.env = store.env();
		opt.newSession = true;
		std::vector<std::string> argv = {binPath("zelemu"), "-q", "--spool", spool.path()};
		argv.insert(argv.end(), emuArgs.begin(), emuArgs.end());
		argv.insert(argv.end(), {"--", binPath("privpush"), "-R", "alpha", "-U", "u", "-P", kPw});
		r = run(argv, opt);
	}
	std::string item() { return readFile(spool / "0001-17.bin"); }
	bool holds() { return fileExists(spool / "0001-17.bin"); }
};

class PrivpushEmulator : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!fileExists(binPath("zelemu")))
			GTEST_SKIP() << "zelemu is not built";
	}
};

TEST_F(PrivpushEmulator, HoldsTheStoredListOfTheFirstPrivateKey)
{
	std::unique_ptr<KeyStore> store(standardStore());
	Key pub = publicKey("a"), priv = privateKey("b");
	int idPub = addKey(*store, "alpha", "u", pub);
	int idPriv = addKey(*store, "alpha", "u", priv);
	addKey(*store, "alpha", "u", privateKey("never"));

	EmuRun run(*store, {});
	EXPECT_EQ(run.r.out, entry(idPub, pub) + entry(idPriv, priv) + kOne);
	EXPECT_EQ(run.r.err, "");
	EXPECT_EQ(run.r.status, 0);
	ASSERT_TRUE(run.holds());
	EXPECT_EQ(unpackedText(run.item()), listing(priv, false));
	EXPECT_FALSE(fileExists(run.spool / "0002-17.bin"));
}

TEST_F(PrivpushEmulator, ImportedRsaKeyGoesOverWhole)
{
	std::unique_ptr<KeyStore> store(standardStore());
	store->ok({"key-import", "--password-stdin", "--label", "server", "alpha", "u",
	              keyFile("rsa2048.pkcs1.pem")},
	    kPw + "\n");
	EmuRun run(*store, {});
	EXPECT_EQ(run.r.err, "");
	EXPECT_EQ(run.r.status, 0);
	ASSERT_TRUE(run.holds());
	// The listing and the driver's copy agree on every line but the
	// masked ones, where only the driver has the value.
	std::string shown = run.r.out;
	ASSERT_EQ(shown.substr(0, 11), "Key #1\n----");
	ASSERT_GE(shown.size(), kOne.size() + 18);
	ASSERT_EQ(shown.substr(shown.size() - kOne.size()), kOne);
	shown = shown.substr(16, shown.size() - 16 - kOne.size());
	std::vector<std::string> listed = lines(shown), full = lines(unpackedText(run.item()));
	ASSERT_EQ(listed.size(), full.size()) << shown;
	int nMasked = 0;
	const std::string mask = " = <masked>";
	for (size_t i = 0; i < listed.size(); i++) {
		const std::string &l = listed[i];
		if (l.size() > mask.size() && l.substr(l.size() - mask.size()) == mask) {
			nMasked++;
			std::string prefix = l.substr(0, l.size() - mask.size() + 3);
			EXPECT_EQ(full[i].substr(0, prefix.size()), prefix);
			EXPECT_TRUE(isByteList(full[i].substr(prefix.size()))) << full[i];
		} else {
			EXPECT_EQ(l, full[i]);
		}
	}
	// d, p, q, dP, dQ and qInv.
	EXPECT_EQ(nMasked, 6) << shown;
	EXPECT_NE(shown.find("\tprivate_exponent = <masked>\n"), std::string::npos) << shown;
}

TEST_F(PrivpushEmulator, RefusalIsReportedWithItsErrno)
{
	std::unique_ptr<KeyStore> store(standardStore());
	Key priv = privateKey("b");
	int id = addKey(*store, "alpha", "u", priv);
	EmuRun run(*store, {"--fail", "5"});
	EXPECT_EQ(run.r.out, entry(id, priv));
	EXPECT_EQ(run.r.err, "ioctl failure: Input/output error\n");
	EXPECT_EQ(run.r.status, 1);
	EXPECT_FALSE(run.holds());
}

} // namespace
