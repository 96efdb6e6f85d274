// kvadm key-import with whole files: bundles, EC parameters, encrypted
// keys and PKCS #12, the consistency check every private key passes, and
// the cost of the key derivations a file may ask for.
#include <limits.h>
#include <termios.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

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

// A password file that holds no password kvadm could use is refused with
// a line that says why, before any key file is read and with nothing
// stored; a large file whose first line is the password serves.
TEST_F(KvadmImport, PasswordFileRefusedWithTheReason)
{
	kvtest::openssl(dir->path(), {"pkey", "-in", "ec.pem", "-aes256", "-passout", std::string("pass:") + kFilePw, "-out",
	                                 "byfile.pem"});
	zeltest::writeFile(f("empty.pw"), "");
	zeltest::writeFile(f("long.pw"), std::string(1024, 'p') + "\n");
	zeltest::writeFile(f("nul.pw"), std::string("file-\0pw\n", 9));
	zeltest::writeFile(f("big.pw"), std::string(kFilePw) + "\n" + std::string(100000, 'x') + "\n");
	ASSERT_EQ(mkfifo(f("fifo.pw").c_str(), 0600), 0);
	const struct {
		const char *file, *err;
	} rows[] = {
	    {"empty.pw", "no password in it"},
	    {"long.pw", "a password longer than 1023 bytes"},
	    {"nul.pw", "a password with a NUL byte in it"},
	    {"fifo.pw", "a FIFO, not a password file"}, // refused, not waited on
	    {"missing.pw", "No such file or directory"},
	};
	std::unique_ptr<KeyStore> s = userStore();
	std::string before = zeltest::readFile(s->path());
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		RunResult r = s->kv({"key-import", "--password-stdin", "--key-password-file", f(row.file), "r", "u", f("byfile.pem")},
		    "pw\n");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "kvadm: " + f(row.file) + ": " + row.err + "\n");
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_TRUE(zeltest::readFile(s->path()) == before) << "a refused import changed the store";
	EXPECT_EQ(s->ok({"key-import", "--password-stdin", "--key-password-file", f("big.pw"), "r", "u", f("byfile.pem")}, "pw\n"),
	    "added key 1 for \"u\" in realm 1 \"r\"\n");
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

// Encrypted keys whose derivation would run for minutes, made without
// deriving: the parameters with OpenSSL's helpers, and in place of the
// ciphertext bytes that decrypt to nothing.
std::string der(int (*i2d)(const void *, unsigned char **), const void *x)
{
	unsigned char *p = nullptr;
	int n = i2d(x, &p);
	EXPECT_GT(n, 0);
	std::string d(reinterpret_cast<char *>(p), n > 0 ? n : 0);
	OPENSSL_free(p);
	return d;
}
#define DER(type, x) der(reinterpret_cast<int (*)(const void *, unsigned char **)>(i2d_##type), x)

// An EncryptedPrivateKeyInfo under ALG (taken).
X509_SIG *encryptedKey(X509_ALGOR *alg)
{
	std::string body = DER(X509_ALGOR, alg) + std::string("\x04\x30", 2) + std::string(48, 'Z');
	X509_ALGOR_free(alg);
	std::string seq = std::string(1, '\x30') + (body.size() < 128 ? std::string(1, (char)body.size())
	                                                              : std::string("\x81", 1) + std::string(1, (char)body.size()));
	seq += body;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(seq.data());
	X509_SIG *sig = d2i_X509_SIG(nullptr, &p, (long)seq.size());
	EXPECT_NE(sig, nullptr);
	return sig;
}
X509_ALGOR *pbkdf2(int iter)
{
	return PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iter, nullptr, 0, nullptr, NID_hmacWithSHA256);
}
X509_ALGOR *scrypt(uint64_t n, uint64_t r, uint64_t p)
{
	return PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, n, r, p);
}
X509_ALGOR *pkcs12Pbe(int iter)
{
	return PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, iter, nullptr, 0);
}

std::string derFile(X509_SIG *sig)
{
	std::string d = DER(X509_SIG, sig);
	X509_SIG_free(sig);
	return d;
}

std::string pem(X509_SIG *sig, const EVP_CIPHER *olderEncryption = nullptr)
{
	BIO *b = BIO_new(BIO_s_mem());
	std::string pw = kFilePw;
	EXPECT_EQ(PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void *>(i2d_X509_SIG), "ENCRYPTED PRIVATE KEY", b, sig,
	              olderEncryption, reinterpret_cast<unsigned char *>(&pw[0]), (int)pw.size(), nullptr, nullptr),
	    1);
	char *data;
	long n = BIO_get_mem_data(b, &data);
	std::string text(data, n);
	BIO_free(b);
	X509_SIG_free(sig);
	return text;
}

// A PKCS #12 file of the encrypted key KEY, in plain contents or in
// contents encrypted under CONTENTALG (null: 2048 iterations), with a MAC
// of MACITER iterations: computed with the file password, or when
// MACONLYSETUP a MAC that does not verify, set up without deriving.
std::string pkcs12(X509_SIG *key, bool sealed, int macIter, bool macOnlySetUp = false, X509_ALGOR *contentAlg = nullptr)
{
	STACK_OF(PKCS12_SAFEBAG) *bags = sk_PKCS12_SAFEBAG_new_null();
	sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create0_pkcs8(key));
	PKCS7 *p7 = sealed ? PKCS12_pack_p7encdata(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kFilePw, -1, nullptr, 0, 2048, bags)
	                   : PKCS12_pack_p7data(bags);
	sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
	EXPECT_NE(p7, nullptr);
	if (contentAlg != nullptr) {
		X509_ALGOR_free(p7->d.encrypted->enc_data->algorithm);
		p7->d.encrypted->enc_data->algorithm = contentAlg;
	}
	STACK_OF(PKCS7) *safes = sk_PKCS7_new_null();
	sk_PKCS7_push(safes, p7);
	PKCS12 *p12 = PKCS12_add_safes(safes, 0);
	sk_PKCS7_pop_free(safes, PKCS7_free);
	EXPECT_EQ(macOnlySetUp ? PKCS12_setup_mac(p12, macIter, nullptr, 0, EVP_sha256())
	                       : PKCS12_set_mac(p12, kFilePw, -1, nullptr, 0, macIter, EVP_sha256()),
	    1);
	std::string d = DER(PKCS12, p12);
	PKCS12_free(p12);
	return d;
}

// The file IN (PKCS #12) with a MAC of MACITER iterations set up in place
// of its own.
std::string withMacIterations(const std::string &in, int macIter)
{
	std::string bytes = zeltest::readFile(in);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
	PKCS12 *p12 = d2i_PKCS12(nullptr, &p, (long)bytes.size());
	EXPECT_NE(p12, nullptr);
	EXPECT_EQ(PKCS12_setup_mac(p12, macIter, nullptr, 0, EVP_sha256()), 1);
	std::string d = DER(PKCS12, p12);
	PKCS12_free(p12);
	return d;
}

// A key file may ask for no more derivation, in all, than a login to the
// store may: the parameters are read and the file refused before anything
// is derived or a password asked for. A refusal derives nothing, so rows
// that would derive for minutes get far less time than that. Files of
// ordinary cost still import.
TEST_F(KvadmImport, KeyDerivationsCostNoMoreThanALogin)
{
	std::string pass = std::string("pass:") + kFilePw;
	kvtest::openssl(dir->path(), {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-iter", "2048", "-in", "ec.pem", "-passout", pass,
	                                 "-out", "iter2048.pem"});
	kvtest::openssl(dir->path(), {"pkcs8", "-topk8", "-scrypt", "-scrypt_N", "1024", "-scrypt_r", "8", "-scrypt_p", "1", "-in",
	                                 "ec.pem", "-passout", pass, "-out", "scrypt1024.pem"});
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-iter", "2048", "-inkey", "ec.pem", "-in", "ca.pem", "-passout", pass,
	                                 "-out", "iter2048.p12"});
	const std::string most = "more than a store login may (5000000)";
	const std::string all = "key derivations that cost more in all than a store login may";
	const struct {
		const char *file;
		std::function<std::string()> make; // null: made above
		std::string err;                   // empty: imported
	} rows[] = {
	    {"iter2048.pem", nullptr, ""},
	    {"scrypt1024.pem", nullptr, ""},
	    {"iter2048.p12", nullptr, ""},
	    {"bomb.der", [] { return derFile(encryptedKey(pbkdf2(INT_MAX))); }, "a key derivation of 2147483647 iterations, " + most},
	    {"bomb.pem", [] { return pem(encryptedKey(pbkdf2(INT_MAX))); }, "a key derivation of 2147483647 iterations, " + most},
	    {"pkcs12pbe.pem", [] { return pem(encryptedKey(pkcs12Pbe(INT_MAX))); }, "a key derivation of 2147483647 iterations, " + most},
	    {"overcap.pem", [] { return pem(encryptedKey(pbkdf2(5000001))); }, "a key derivation of 5000001 iterations, " + most},
	    {"scrypt.pem", [] { return pem(encryptedKey(scrypt(16384, 1, 229000))); },
	        "a key derivation of scrypt N*r*p = 3751936000, more than a store login may (4194304)"},
	    {"scryptcap.pem", [] { return pem(encryptedKey(scrypt(1024, 8, 513))); },
	        "a key derivation of scrypt N*r*p = 4202496, more than a store login may (4194304)"},
	    {"inolder.pem", [] { return pem(encryptedKey(pbkdf2(INT_MAX)), EVP_aes_128_cbc()); },
	        "a key derivation of 2147483647 iterations, " + most},
	    {"twoblocks.pem", [] { return pem(encryptedKey(pbkdf2(3000000))) + pem(encryptedKey(scrypt(1024, 8, 256))); }, all},
	    {"mac.p12", [] { return withMacIterations(f("iter2048.p12"), INT_MAX); }, "a key derivation of 2147483647 iterations, " + most},
	    {"bag.p12", [] { return pkcs12(encryptedKey(pkcs12Pbe(INT_MAX)), false, 2048); },
	        "a key derivation of 2147483647 iterations, " + most},
	    {"sealedbag.p12", [] { return pkcs12(encryptedKey(pbkdf2(INT_MAX)), true, 2048); },
	        "a key derivation of 2147483647 iterations, " + most},
	    {"contents.p12", [] { return pkcs12(encryptedKey(pbkdf2(2048)), true, 2048, false, pkcs12Pbe(INT_MAX)); },
	        "a key derivation of 2147483647 iterations, " + most},
	    {"macandbag.p12", [] { return pkcs12(encryptedKey(pkcs12Pbe(3000000)), false, 3000000, true); }, all},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file);
		if (row.make)
			zeltest::writeFile(f(row.file), row.make());
		std::unique_ptr<KeyStore> s = userStore();
		std::string before = zeltest::readFile(s->path());
		zeltest::RunOptions opt;
		opt.env = s->env();
		opt.input = "pw\n";
		opt.newSession = true;
		opt.timeoutSec = 30;
		RunResult r = zeltest::run({zeltest::binPath("kvadm"), "key-import", "--password-stdin", "--key-password-file",
		                               f("pw.txt"), "r", "u", f(row.file)},
		    opt);
		if (row.err.empty()) {
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, 0);
			continue;
		}
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "kvadm: " + f(row.file) + ": " + row.err + "\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(zeltest::readFile(s->path()) == before) << "a refused import changed the store";
	}
}

// The file IN (PKCS #12) with a MAC of MACITER iterations, computed with
// the file password, in place of its own.
std::string withMac(const std::string &in, int macIter)
{
	std::string bytes = zeltest::readFile(in);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
	PKCS12 *p12 = d2i_PKCS12(nullptr, &p, (long)bytes.size());
	EXPECT_NE(p12, nullptr);
	EXPECT_EQ(PKCS12_set_mac(p12, kFilePw, -1, nullptr, 0, macIter, EVP_sha256()), 1);
	std::string d = DER(PKCS12, p12);
	PKCS12_free(p12);
	return d;
}

// One budget for the whole command: the derivations of all its files
// count together, and each as often as it runs. Two files that each fit
// are refused together; a PKCS #12 file whose MAC fits once is refused
// when the MAC runs once with no password, once with the empty one, once
// with the file's own, and once more as the file is opened.
TEST_F(KvadmImport, OneDerivationBudgetForTheWholeCommand)
{
	std::string pass = std::string("pass:") + kFilePw;
	kvtest::openssl(dir->path(), {"pkcs8", "-topk8", "-scrypt", "-scrypt_N", "1024", "-scrypt_r", "8", "-scrypt_p", "300",
	                                 "-in", "ec.pem", "-passout", pass, "-out", "scrypt300.pem"});
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-iter", "2048", "-inkey", "ec.pem", "-in", "ca.pem", "-passout", pass,
	                                 "-out", "budget.p12"});
	zeltest::writeFile(f("mac1300k.p12"), withMac(f("budget.p12"), 1300000));
	const std::string all = "key derivations that cost more in all than a store login may";
	const struct {
		const char *what;
		std::vector<std::string> files;
		std::string err; // empty: imported
	} rows[] = {
	    {"one file", {"scrypt300.pem"}, ""},
	    {"the same twice", {"scrypt300.pem", "scrypt300.pem"}, "kvadm: " + f("scrypt300.pem") + ": " + all + "\n"},
	    {"a MAC that runs four times", {"mac1300k.p12"}, "kvadm: " + f("mac1300k.p12") + ": " + all + "\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		std::unique_ptr<KeyStore> s = userStore();
		std::string before = zeltest::readFile(s->path());
		std::vector<std::string> argv = {zeltest::binPath("kvadm"), "key-import", "--password-stdin", "--key-password-file",
		    f("pw.txt"), "r", "u"};
		for (const std::string &file : row.files)
			argv.push_back(f(file));
		zeltest::RunOptions opt;
		opt.env = s->env();
		opt.input = "pw\n";
		opt.newSession = true;
		opt.timeoutSec = 30;
		RunResult r = zeltest::run(argv, opt);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
		if (!row.err.empty()) {
			EXPECT_TRUE(zeltest::readFile(s->path()) == before) << "a refused import changed the store";
		}
	}
}

} // namespace
