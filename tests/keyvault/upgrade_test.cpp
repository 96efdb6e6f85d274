// Stores that an earlier kvadm wrote, opened by this one. The fixtures in
// tests/keyvault/data were made by those kvadm themselves (realm "r",
// default, user "u", password "pw", derivation scrypt:1024:1:1):
//  - store-sealed-facts.db: by the kvadm before certificates kept their
//    issuer, serial, start and digest public (42dc209^), which sealed every
//    name it did not know. Key 1 is an EC private key (ec-p256.sec1.pem)
//    added by key-add with issuer, serial, not_before and sha256, strings
//    "topsecret-..."; key 2 is ec-p256.cert.pem, imported.
//  - store-bare-facts.db: by the kvadm that kept those four facts public
//    under their bare names (d409791); key 1 is ec-p256.cert.pem,
//    imported.
// What such a store holds sealed stays sealed: in privpush's listing, in
// what the emulated driver shows, in kvadm list and in the file itself,
// also once its records are sealed anew.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "fakedevice.h"
#include "keystore.h"
#include "proc.h"

using zeltest::KeyStore;
using zeltest::RunResult;

namespace {

// A test store holding the fixture NAME, as its owner keeps it.
void holdFixture(const KeyStore &s, const std::string &name)
{
	zeltest::writeFile(s.path(), zeltest::readFile(zeltest::keyFile(name)), 0600);
	ASSERT_EQ(chmod(s.path().c_str(), 0600), 0);
}

const char *const kSecretNames[] = {"issuer", "serial", "not_before", "sha256"};

// privpush's listing of the store, through the recording device.
std::string privpushListing(const KeyStore &s)
{
	zeltest::FakeDevice dev;
	zeltest::RunOptions opt = dev.options(s.env());
	opt.newSession = true;
	RunResult r = zeltest::run({zeltest::binPath("privpush"), "-R", "r", "-U", "u", "-P", "pw"}, opt);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(dev.handedOver());
	return r.out;
}

// What zelemu show prints of the key that privpush handed to the emulator.
std::string shownByEmulator(const KeyStore &s)
{
	if (!zeltest::fileExists(zeltest::binPath("zelemu")))
		return "";
	zeltest::TempDir spool;
	zeltest::RunOptions opt;
	opt.env = s.env();
	opt.newSession = true;
	RunResult r = zeltest::run({zeltest::binPath("zelemu"), "-q", "--spool", spool.path(), "--",
	                               zeltest::binPath("privpush"), "-R", "r", "-U", "u", "-P", "pw"},
	    opt);
	EXPECT_EQ(r.status, 0) << r.err;
	RunResult show = zeltest::run({zeltest::binPath("zelemu"), "show", spool.path()}, opt);
	EXPECT_NE(show.out.find("\tlabel = "), std::string::npos) << show.out << show.err;
	return show.out + show.err;
}

void expectSealed(const KeyStore &s, const std::string &when)
{
	SCOPED_TRACE(when);
	std::string listing = privpushListing(s);
	for (const char *name : kSecretNames)
		EXPECT_NE(listing.find(std::string("\t") + name + " = <masked>\n"), std::string::npos) << name << "\n" << listing;
	EXPECT_EQ(listing.find("topsecret"), std::string::npos) << listing;
	std::string shown = shownByEmulator(s);
	EXPECT_EQ(shown.find("topsecret"), std::string::npos) << shown;
	for (const std::vector<std::string> &args : {std::vector<std::string>{"list"}, {"list", "--json"}}) {
		std::string out = s.ok(args);
		EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
	}
	EXPECT_EQ(zeltest::readFile(s.path()).find("topsecret"), std::string::npos) << "in the file";
}

TEST(KvadmUpgrade, WhatAnOlderStoreSealedStaysSealed)
{
	KeyStore s;
	holdFixture(s, "store-sealed-facts.db");
	const std::string listed = s.ok({"list"});
	EXPECT_EQ(listed,
	    "realm 1 \"r\" default\n  user \"u\"\n"
	    "    key 1 %type=4 key_type=\"ec\" bits=256 curve=P-256 label=\"old\"\n"
	    "    key 2 %type=2 key_type=\"ec\" bits=256 curve=P-256 key_id=ede15a74b65a062262d048796492d5c5e66fe289"
	    " label=\"ec-p256.cert.pem\" subject=\"CN=keyvault-test\" end_date=\"2126-11-28T04:58:39Z\"\n");
	expectSealed(s, "as the older kvadm left it");

	EXPECT_EQ(s.ok({"relabel", "--password-stdin", "r", "u", "1", "old"}, "pw\n"),
	    "relabelled key 1 of \"u\" in realm 1 \"r\" \"old\"\n");
	expectSealed(s, "relabelled");
	EXPECT_EQ(s.ok({"user-passwd", "--password-stdin", "r", "u"}, "pw\npw\n"),
	    "changed the password of \"u\" in realm 1 \"r\"; 2 keys sealed anew\n");
	expectSealed(s, "sealed anew under a new password");
	EXPECT_EQ(s.ok({"list"}), listed);
}

// The same names written now are secret too, whatever record holds them;
// what this kvadm keeps public of a certificate, it keeps under names that
// no key-add word can carry.
TEST(KvadmUpgrade, TheBareNamesAreSecretInANewStoreToo)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	std::vector<std::string> words = {"key-add", "--password-stdin", "r", "u", "%type=uint32:4", "label=string:raw"};
	for (const char *name : kSecretNames)
		words.push_back(std::string(name) + "=string:topsecret-" + name);
	s.ok(words, "pw\n");
	EXPECT_EQ(s.ok({"list"}), "realm 1 \"r\" default\n  user \"u\"\n    key 1 %type=4 label=\"raw\"\n");
	EXPECT_EQ(zeltest::readFile(s.path()).find("topsecret"), std::string::npos);
	RunResult r = s.kv({"key-add", "--password-stdin", "r", "u", "cert=serial=string:x"}, "pw\n");
	EXPECT_EQ(r.err.rfind("kvadm: attribute \"cert\": ", 0), 0u) << r.err;
	EXPECT_EQ(r.status, 1);
}

// A certificate that the kvadm of bare public facts imported lists them
// still, before and after its record is sealed anew.
TEST(KvadmUpgrade, BareFactsOfACertificateStayListed)
{
	KeyStore s;
	holdFixture(s, "store-bare-facts.db");
	const std::string listed =
	    "realm 1 \"r\" default\n  user \"u\"\n"
	    "    key 1 %type=2 key_type=\"ec\" bits=256 curve=P-256 key_id=ede15a74b65a062262d048796492d5c5e66fe289"
	    " label=\"ec-p256.cert.pem\" subject=\"CN=keyvault-test\" issuer=\"CN=keyvault-test\""
	    " serial=279f3c95d4d8fc94a49af7fc12e23a2f1106f9a4 not_before=\"2026-12-22T04:58:39Z\""
	    " end_date=\"2126-11-28T04:58:39Z\" sha256=cf0c5dfad33e24107eaec9fa047f912c286c302cd010becac6ea6d1aa4f5e00e\n";
	EXPECT_EQ(s.ok({"list"}), listed);
	s.ok({"user-passwd", "--password-stdin", "r", "u"}, "pw\npw\n");
	s.ok({"relabel", "--password-stdin", "r", "u", "1", "ec-p256.cert.pem"}, "pw\n");
	EXPECT_EQ(s.ok({"list"}), listed);
	// Imported again now, the same certificate lists the same.
	s.ok({"key-del", "r", "u", "1"});
	s.ok({"key-import", "--password-stdin", "r", "u", zeltest::keyFile("ec-p256.cert.pem")}, "pw\n");
	std::string again = s.ok({"list"});
	EXPECT_EQ(again.substr(again.find("%type")), listed.substr(listed.find("%type")));
}

// SQL on the store file, as another program (an earlier kvadm) writes it.
void sqlOn(const std::string &store, const std::string &sql)
{
	sqlite3 *db = nullptr;
	ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
	EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
	sqlite3_close(db);
}

// A store without the index of public facts answers all the same: verify
// reads it whole, the first import builds the index, and one that an
// earlier kvadm has written to since (its keys no longer all covered) is
// read whole again and built anew by the next import.
TEST(KvadmUpgrade, AStoreWithoutTheIndexGetsItOnTheFirstWrite)
{
	KeyStore s;
	holdFixture(s, "store-sealed-facts.db");
	const std::vector<std::string> verify = {"verify", "--password-stdin", "r", "u"};
	const std::string verified = "key 1 key_type=\"ec\" bits=256 label=\"old\"\n"
	                             "consistency: ok\n"
	                             "match: ok, the certificate \"CN=keyvault-test\" (key 2) holds its public key\n";
	std::string out = s.ok(verify, "pw\n");
	EXPECT_EQ(out.substr(0, verified.size()), verified) << out;
	RunResult r = s.kv({"key-import", "--password-stdin", "r", "u", zeltest::keyFile("ec-p256.cert.pem"),
	                       zeltest::keyFile("rsa2048.pkcs1.pem")},
	    "pw\n");
	EXPECT_EQ(r.out, "already stored as key 2: certificate \"CN=keyvault-test\" of " + zeltest::keyFile("ec-p256.cert.pem") +
	                     "\nadded key 3 for \"u\" in realm 1 \"r\"\n");
	EXPECT_EQ(r.err, "kvadm: warning: privpush hands over key 1, private key \"old\", not the new one; "
	                 "key-import --replace retires it\n");
	EXPECT_EQ(s.ok(verify, "pw\n"), out);
	sqlOn(s.path(), "UPDATE sqlite_sequence SET seq = seq + 5 WHERE name = 'keys'");
	EXPECT_EQ(s.ok(verify, "pw\n"), out);
	r = s.kv({"key-import", "--password-stdin", "r", "u", zeltest::keyFile("rsa2048.pkcs1.pem"),
	             zeltest::keyFile("ec-p384.pkcs8.pem")},
	    "pw\n");
	EXPECT_EQ(r.out, "already stored as key 3: private key \"rsa2048.pkcs1.pem\" of " + zeltest::keyFile("rsa2048.pkcs1.pem") +
	                     "\nadded key 9 for \"u\" in realm 1 \"r\"\n");
	EXPECT_EQ(s.ok(verify, "pw\n"), out);
}

} // namespace
