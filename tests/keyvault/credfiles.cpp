/*
 * Makes the key and certificate files that tests feed to the key store. New keys come from the
 * openssl command, run as a child process; altered keys, certificates and raw key lines start from
 * a key file read back through libcrypto. Failures are recorded as gtest failures, and an ASSERT_
 * in a void helper returns from that helper alone, so its caller runs on.
 */
#include "credfiles.h"

#include <stdio.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "proc.h"

namespace kvtest {

void openssl(const std::string &dir, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {"openssl"};
	argv.insert(argv.end(), args.begin(), args.end());
	zeltest::RunOptions opt;
	opt.cwd = dir;
	opt.emulate = false;
	zeltest::RunResult r = zeltest::run(argv, opt);
	std::string cmd;
	for (const std::string &a : args)
		cmd += " " + a;
	ASSERT_EQ(r.status, 0) << "openssl" << cmd << ": " << r.err;
}

void newKey(const std::string &path, const std::string &kind)
{
	std::vector<std::string> args = {"genpkey", "-out", path};
	// Any kind other than "rsa" or "ec384" yields a P-256 key.
	if (kind == "rsa")
		args.insert(args.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
	else
		args.insert(args.end(), {"-algorithm", "EC", "-pkeyopt", kind == "ec384" ? "ec_paramgen_curve:P-384" : "ec_paramgen_curve:P-256"});
	// The command runs in the root folder, so a relative path would resolve there and not in the
	// test's folder.
	openssl("/", args);
}

static EVP_PKEY *readKey(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "r");
	EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
	if (f)
		fclose(f);
	// ASSERT_ needs a void function, so this records the failure and returns null, which each
	// caller checks; a key returned is the caller's to free.
	EXPECT_NE(k, nullptr) << path;
	return k;
}

void flipPrivateByte(const std::string &in, const std::string &out)
{
	EVP_PKEY *k = readKey(in);
	ASSERT_NE(k, nullptr);
	OSSL_PARAM *params = nullptr;
	ASSERT_EQ(EVP_PKEY_todata(k, EVP_PKEY_KEYPAIR, &params), 1);
	OSSL_PARAM *priv = OSSL_PARAM_locate(params, EVP_PKEY_is_a(k, "RSA") ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY);
	ASSERT_NE(priv, nullptr);
	// XOR with a nonzero mask changes the byte whatever its value and keeps the length: a 32-byte
	// scalar changes at index 16.
	static_cast<unsigned char *>(priv->data)[priv->data_size / 2] ^= 0x5a;
	// The context takes only the key type from k; the key material comes from the edited params.
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
	EVP_PKEY *bad = nullptr;
	ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
	ASSERT_EQ(EVP_PKEY_fromdata(ctx, &bad, EVP_PKEY_KEYPAIR, params), 1);
	FILE *f = fopen(out.c_str(), "w");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(PEM_write_PrivateKey(f, bad, nullptr, nullptr, 0, nullptr, nullptr), 1);
	fclose(f);
	EVP_PKEY_free(bad);
	EVP_PKEY_CTX_free(ctx);
	OSSL_PARAM_free(params);
	EVP_PKEY_free(k);
}

void selfSigned(const std::string &keyFile, const std::string &cn, time_t notBefore, time_t notAfter,
    const std::string &out, bool der)
{
	EVP_PKEY *k = readKey(keyFile);
	ASSERT_NE(k, nullptr);
	X509 *x = X509_new();
	// The field counts from zero, so 2 means X.509 v3.
	X509_set_version(x, 2);
	ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
	X509_NAME *name = X509_get_subject_name(x);
	X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
	X509_set_issuer_name(x, name);
	ASN1_TIME_set(X509_getm_notBefore(x), notBefore);
	ASN1_TIME_set(X509_getm_notAfter(x), notAfter);
	X509_set_pubkey(x, k);
	// Signing comes last because the signature covers every field set above; success returns the
	// signature's length, not 1.
	ASSERT_GT(X509_sign(x, k, EVP_sha256()), 0);
	FILE *f = fopen(out.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(der ? i2d_X509_fp(f, x) : PEM_write_X509(f, x), 1);
	fclose(f);
	X509_free(x);
	EVP_PKEY_free(k);
}

static std::string hexParam(EVP_PKEY *k, const char *param, bool flip)
{
	BIGNUM *bn = nullptr;
	EXPECT_EQ(EVP_PKEY_get_bn_param(k, param, &bn), 1) << param;
	// The length leaves out leading zero bytes, so an exponent of 65537 becomes three bytes,
	// printed as 010001.
	std::vector<unsigned char> b((size_t)BN_num_bytes(bn));
	BN_bn2bin(bn, b.data());
	BN_free(bn);
	if (flip)
		b[b.size() / 2] ^= 0x5a;
	std::string hex;
	char two[3];
	for (unsigned char c : b) {
		snprintf(two, sizeof two, "%02x", c);
		hex += two;
	}
	return hex;
}

std::string rsaListLine(const std::string &keyFile, bool flip)
{
	EVP_PKEY *k = readKey(keyFile);
	if (k == nullptr)
		return "";
	const struct {
		const char *attr, *param;
	} parts[] = {
	    {"modulus", OSSL_PKEY_PARAM_RSA_N},
	    {"public_exponent", OSSL_PKEY_PARAM_RSA_E},
	    {"private_exponent", OSSL_PKEY_PARAM_RSA_D},
	    {"prime_1", OSSL_PKEY_PARAM_RSA_FACTOR1},
	    {"prime_2", OSSL_PKEY_PARAM_RSA_FACTOR2},
	    {"exponent_1", OSSL_PKEY_PARAM_RSA_EXPONENT1},
	    {"exponent_2", OSSL_PKEY_PARAM_RSA_EXPONENT2},
	    {"coefficient", OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
	};
	std::string line = "%type=uint32:4 label=string:raw key_type=string:rsa";
	// Only the private exponent is flipped; the primes and CRT values stay those of the sound key.
	for (const auto &p : parts)
		line += std::string(" ") + p.attr + "=bytes:" + hexParam(k, p.param, flip && p.attr == std::string("private_exponent"));
	EVP_PKEY_free(k);
	return line + "\n";
}

} // namespace kvtest
