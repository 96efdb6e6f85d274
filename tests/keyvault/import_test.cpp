// kvadm key-import with whole files: bundles, EC parameters, encrypted
// keys and PKCS #12, and the consistency check every private key passes.
#include <termios.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credfiles.h"
#include "keystore.h"

using zeltest::KeyStore;
using zeltest::RunResult;

namespace {

const char kFilePw[] = "file-pw-4711";

// A store with the default realm "r" and its user "u" (password "pw").
std::unique_ptr<KeyStore> userStore()
{
	std::unique_ptr<KeyStore> s(new KeyStore);
	s->ok({"realm-add", "--default", "r"});
	s->ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	return s;
}

// A key's line in kvadm list, without its id and end date: those differ
// from run to run (see listed()).
std::string keyLine(int id, int type, const std::string &kind, int bits, const std::string &label,
    const std::string &subject = "")
{
	std::string curve = kind != "ec" ? "" : bits == 256 ? " curve=P-256" : " curve=P-384";
	return "    key " + std::to_string(id) + " %type=" + std::to_string(type) + " key_type=\"" + kind +
	       "\" bits=" + std::to_string(bits) + curve + " label=\"" + label + "\"" +
	       (subject.empty() ? "" : " subject=\"" + subject + "\"") + "\n";
}

// kvadm list of the user, without the key ids and the facts of
// certificates made at run time: issuer, serial, dates and fingerprint.
std::string listed(const KeyStore &s)
{
	std::string out = s.ok({"list", "r", "u"});
	for (const std::string word : {" key_id=", " issuer=", " serial=", " not_before=", " end_date=", " sha256="}) {
		size_t at;
		while ((at = out.find(word)) != std::string::npos)
			out.erase(at, out.find_first_of(" \n", at + 1) - at);
	}
	return out;
}

const std::string kUserHead = "realm 1 \"r\" default\n  user \"u\"\n";

// The key files every test here starts from, made once: an RSA key with
// its certificate, two EC keys on other curves with theirs, and a
// password file whose first line is the password of the encrypted files.
class KvadmImport : public ::testing::Test {
protected:
	static zeltest::TempDir *dir;
	static std::string f(const std::string &name) { return *dir / name; }

	static void SetUpTestSuite()
	{
		dir = new zeltest::TempDir;
		time_t now = time(nullptr);
		kvtest::newKey(f("rsa.pem"), "rsa");
		kvtest::newKey(f("ec.pem"), "ec");
		kvtest::newKey(f("ec384.pem"), "ec384");
		kvtest::selfSigned(f("rsa.pem"), "leaf", now - 86400, now + 365 * 86400, f("leaf.pem"));
		kvtest::selfSigned(f("ec.pem"), "ca", now - 86400, now + 365 * 86400, f("ca.pem"));
		kvtest::selfSigned(f("ec384.pem"), "root", now - 86400, now + 365 * 86400, f("root.pem"));
		zeltest::writeFile(f("pw.txt"), std::string(kFilePw) + "\nnot the password\n");
		zeltest::writeFile(f("wrong.txt"), "file-pw-4712\n");
	}
	static void TearDownTestSuite()
	{
		delete dir;
		dir = nullptr;
	}

	static std::string cat(const std::vector<std::string> &names)
	{
		std::string all;
		for (const std::string &n : names)
			all += zeltest::readFile(f(n));
		return all;
	}
};
zeltest::TempDir *KvadmImport::dir = nullptr;

// A key whose private half does not belong to its public half is refused,
// and so is everything else of the command: a good key given first is
// not stored either.
TEST_F(KvadmImport, InconsistentKeysAreRefusedWithNothingStored)
{
	kvtest::flipPrivateByte(f("rsa.pem"), f("rsa-bad.pem"));
	kvtest::flipPrivateByte(f("ec.pem"), f("ec-bad.pem"));
	const struct {
		std::string file, err;
	} rows[] = {
	    {f("rsa-bad.pem"), "kvadm: " + f("rsa-bad.pem") + ": the key's private part does not match its public part\n"},
	    {f("ec-bad.pem"), "kvadm: " + f("ec-bad.pem") + ": the key's private part does not match its public part\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		std::unique_ptr<KeyStore> s = userStore();
		std::string before = zeltest::readFile(s->path());
		RunResult r = s->kv({"key-import", "--password-stdin", "r", "u", f("ec.pem"), row.file}, "pw\n");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(zeltest::readFile(s->path()) == before) << "a refused import changed the store";
	}
}

TEST_F(KvadmImport, EveryObjectOfAFileInOrder)
{
	zeltest::writeFile(f("bundle.pem"), cat({"leaf.pem", "rsa.pem", "ca.pem"}));
	kvtest::openssl(dir->path(), {"ecparam", "-genkey", "-name", "prime256v1", "-out", "ecparam.pem"});
	zeltest::writeFile(f("chain.pem"), cat({"ca.pem", "root.pem"}));
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-inkey", "rsa.pem", "-in", "leaf.pem", "-certfile", "chain.pem",
	                                 "-passout", std::string("pass:") + kFilePw, "-out", "chain.p12"});
	// No password: it opens without one, and kvadm asks for none.
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-inkey", "ec.pem", "-in", "ca.pem", "-passout", "pass:",
	                                 "-out", "alone.pfx"});
	const struct {
		const char *file;
		std::vector<std::string> options;
		std::string added, listed;
	} rows[] = {
	    {"bundle.pem", {}, "added 3 keys (1-3)",
	        keyLine(1, 2, "rsa", 2048, "bundle.pem", "CN=leaf") + keyLine(2, 4, "rsa", 2048, "bundle.pem") +
	            keyLine(3, 2, "ec", 256, "bundle.pem", "CN=ca")},
	    {"ecparam.pem", {}, "added key 1", keyLine(1, 4, "ec", 256, "ecparam.pem")},
	    {"chain.p12", {"--key-password-file", f("pw.txt")}, "added 4 keys (1-4)",
	        keyLine(1, 4, "rsa", 2048, "chain.p12") + keyLine(2, 2, "rsa", 2048, "chain.p12", "CN=leaf") +
	            keyLine(3, 2, "ec", 256, "chain.p12", "CN=ca") + keyLine(4, 2, "ec", 384, "chain.p12", "CN=root")},
	    {"alone.pfx", {}, "added 2 keys (1-2)",
	        keyLine(1, 4, "ec", 256, "alone.pfx") + keyLine(2, 2, "ec", 256, "alone.pfx", "CN=ca")},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		std::unique_ptr<KeyStore> s = userStore();
		std::vector<std::string> args = {"key-import", "--password-stdin"};
		args.insert(args.end(), row.options.begin(), row.options.end());
		args.insert(args.end(), {"r", "u", f(row.file)});
		EXPECT_EQ(s->ok(args, "pw\n"), row.added + " for \"u\" in realm 1 \"r\"\n");
		EXPECT_EQ(listed(*s), kUserHead + row.listed);
	}
}

TEST_F(KvadmImport, ABlockThatCannotBeReadRefusesTheCommand)
{
	std::string rsa = zeltest::readFile(f("rsa.pem"));
	size_t line3 = rsa.find('\n', rsa.find('\n') + 1) + 1;
	zeltest::writeFile(f("badbase64.pem"), cat({"leaf.pem"}) + rsa.substr(0, line3) + "!!!!" + rsa.substr(line3 + 4));
	zeltest::writeFile(f("notacert.pem"),
	    cat({"leaf.pem"}) + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
	kvtest::openssl(dir->path(), {"req", "-new", "-key", "rsa.pem", "-subj", "/CN=x", "-out", "csr.pem"});
	zeltest::writeFile(f("request.pem"), cat({"leaf.pem", "csr.pem"}));
	kvtest::openssl(dir->path(), {"ecparam", "-name", "secp384r1", "-out", "p384.pem"});
	zeltest::writeFile(f("othercurve.pem"), cat({"p384.pem", "ec.pem"}));
	const struct {
		const char *file, *err;
	} rows[] = {
	    {"badbase64.pem", "block 2: not PEM that can be read"},
	    {"notacert.pem", "block 2: a \"CERTIFICATE\" block that cannot be read"},
	    {"request.pem", "block 2: a \"CERTIFICATE REQUEST\" block, not a key or certificate"},
	    {"othercurve.pem", "block 2: not a key on the curve of the EC PARAMETERS before it"},
	};
	std::unique_ptr<KeyStore> s = userStore();
	std::string before = zeltest::readFile(s->path());
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		RunResult r = s->kv({"key-import", "--password-stdin", "r", "u", f("ec.pem"), f(row.file)}, "pw\n");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "kvadm: " + f(row.file) + ": " + row.err + "\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(zeltest::readFile(s->path()) == before) << "a refused import changed the store";
	}
}

// Encrypted keys in each form, with the password from a file: the right
// one stores the key, a wrong one refuses the command in one line.
TEST_F(KvadmImport, EncryptedFilesTakeTheFilePassword)
{
	std::string pass = std::string("pass:") + kFilePw;
	kvtest::openssl(dir->path(), {"pkey", "-in", "rsa.pem", "-aes256", "-passout", pass, "-out", "pkcs8.pem"});
	kvtest::openssl(dir->path(), {"rsa", "-in", "rsa.pem", "-aes128", "-traditional", "-passout", pass, "-out", "pkcs1.pem"});
	kvtest::openssl(dir->path(), {"pkcs8", "-topk8", "-in", "ec.pem", "-outform", "DER", "-passout", pass, "-out", "pkcs8.der"});
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-inkey", "ec.pem", "-in", "ca.pem", "-passout", pass, "-out", "key.p12"});
	// As older systems write them: RC2 and 3DES, from OpenSSL's legacy provider.
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-legacy", "-inkey", "rsa.pem", "-in", "leaf.pem", "-passout", pass,
	                                 "-out", "legacy.pfx"});
	const struct {
		const char *file, *added, *wrong;
	} rows[] = {
	    {"pkcs8.pem", "added key 1", "wrong password (or a damaged file)"},
	    {"pkcs1.pem", "added key 1", "wrong password (or a damaged file)"},
	    {"pkcs8.der", "added key 1", "wrong password (or a damaged file)"},
	    {"key.p12", "added 2 keys (1-2)", "wrong password"},
	    {"legacy.pfx", "added 2 keys (1-2)", "wrong password"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		std::unique_ptr<KeyStore> s = userStore();
		std::string before = zeltest::readFile(s->path());
		RunResult r = s->kv({"key-import", "--password-stdin", "--key-password-file", f("wrong.txt"), "r", "u", f(row.file)}, "pw\n");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "kvadm: " + f(row.file) + ": " + row.wrong + "\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(zeltest::readFile(s->path()) == before) << "a refused import changed the store";
		EXPECT_EQ(s->ok({"key-import", "--password-stdin", "--key-password-file", f("pw.txt"), "r", "u", f(row.file)}, "pw\n"),
		    std::string(row.added) + " for \"u\" in realm 1 \"r\"\n");
	}
}

// Without a password file the password is asked for on the terminal, with
// echo off, after the key file has been read and before the store's.
TEST_F(KvadmImport, FilePasswordOnTheTerminal)
{
	kvtest::openssl(dir->path(), {"pkey", "-in", "ec.pem", "-aes256", "-passout", std::string("pass:") + kFilePw, "-out",
	                                 "prompted.pem"});
	std::unique_ptr<KeyStore> s = userStore();
	zeltest::writeFile(f("stdin"), "pw\n");
	zeltest::RunOptions opt;
	opt.env = s->env();
	const struct {
		std::string typed, out, err;
		int status;
	} rows[] = {
	    {std::string(kFilePw), "added key 1 for \"u\" in realm 1 \"r\"", "", 0},
	    {"file-pw-0000", "", "kvadm: " + f("prompted.pem") + ": wrong password (or a damaged file)\n", 1},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.typed);
		zeltest::PtyProcess p;
		p.start({zeltest::binPath("kvadm"), "key-import", "--password-stdin", "r", "u", f("prompted.pem")}, opt, f("stdin"));
		ASSERT_TRUE(p.expect("Password of " + f("prompted.pem") + ": ")) << p.transcript();
		EXPECT_EQ(p.attr().c_lflag & ECHO, 0u);
		p.send(row.typed + "\n");
		EXPECT_EQ(p.wait(), row.status);
		EXPECT_EQ(p.err(), row.err);
		EXPECT_NE(p.transcript().find(row.out), std::string::npos) << p.transcript();
		EXPECT_EQ(p.transcript().find(row.typed), std::string::npos) << "the password was echoed";
		EXPECT_NE(p.attr().c_lflag & ECHO, 0u); // put back
	}
}

} // namespace
