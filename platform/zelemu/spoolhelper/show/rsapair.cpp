#include "rsapair.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace {

/* The key's parts, in the secure heap (the private ones are secret) and
 * wiped when freed. */
struct RsaParts {
	BIGNUM *n, *e, *d, *p, *q, *dmp1, *dmq1, *iqmp;
	RsaParts() : n(), e(), d(), p(), q(), dmp1(), dmq1(), iqmp() {}
	~RsaParts()
	{
		for (BIGNUM *b : {n, e, d, p, q, dmp1, dmq1, iqmp})
			BN_clear_free(b);
	}
	RsaParts(const RsaParts &) = delete;
	RsaParts &operator=(const RsaParts &) = delete;
};

/* Fetches a part into a secure number of our own: OpenSSL would make a
 * plain one for it. */
bool getPart(EVP_PKEY *pkey, const char *name, BIGNUM **out)
{
	*out = BN_secure_new();
	return *out != nullptr && EVP_PKEY_get_bn_param(pkey, name, out) == 1;
}

bool getParts(EVP_PKEY *pkey, RsaParts *k)
{
	return getPart(pkey, OSSL_PKEY_PARAM_RSA_N, &k->n) && getPart(pkey, OSSL_PKEY_PARAM_RSA_E, &k->e) &&
	       getPart(pkey, OSSL_PKEY_PARAM_RSA_D, &k->d) && getPart(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, &k->p) &&
	       getPart(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, &k->q) &&
	       getPart(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, &k->dmp1) &&
	       getPart(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, &k->dmq1) &&
	       getPart(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k->iqmp);
}

/* The arithmetic of the pairwise check, all of it but the primality of p
 * and q: e odd and above 1, n = pq, de = 1 mod lcm(p-1, q-1), dmp1 = d mod
 * (p-1), dmq1 = d mod (q-1), iqmp q = 1 mod p. */
bool partsAgree(const RsaParts &k)
{
	if (BN_is_one(k.e) || !BN_is_odd(k.e) || BN_cmp(k.p, BN_value_one()) <= 0 ||
	    BN_cmp(k.q, BN_value_one()) <= 0)
		return false;
	BN_CTX *ctx = BN_CTX_secure_new();
	if (ctx == nullptr)
		return false;
	BN_CTX_start(ctx);
	BIGNUM *t = BN_CTX_get(ctx), *pm = BN_CTX_get(ctx), *qm = BN_CTX_get(ctx), *g = BN_CTX_get(ctx);
	BIGNUM *lcm = BN_CTX_get(ctx);
	bool ok = lcm != nullptr && BN_mul(t, k.p, k.q, ctx) && BN_cmp(t, k.n) == 0 &&
	          BN_sub(pm, k.p, BN_value_one()) && BN_sub(qm, k.q, BN_value_one()) &&
	          BN_mul(t, pm, qm, ctx) && BN_gcd(g, pm, qm, ctx) && BN_div(lcm, nullptr, t, g, ctx) &&
	          BN_mod_mul(t, k.d, k.e, lcm, ctx) && BN_is_one(t) &&
	          BN_mod(t, k.d, pm, ctx) && BN_cmp(t, k.dmp1) == 0 &&
	          BN_mod(t, k.d, qm, ctx) && BN_cmp(t, k.dmq1) == 0 &&
	          BN_mod_mul(t, k.iqmp, k.q, k.p, ctx) && BN_is_one(t);
	BN_CTX_end(ctx); /* its numbers are wiped as it is freed */
	BN_CTX_free(ctx);
	return ok;
}

/* A PKCS #1 v1.5 signature of a random SHA-256 digest, made with the
 * private half and verified with the public one. */
bool signsAndVerifies(EVP_PKEY *pkey)
{
	unsigned char digest[32], sig[2048];
	size_t sigLen = sizeof sig;
	if (EVP_PKEY_get_size(pkey) > int(sizeof sig) || RAND_bytes(digest, sizeof digest) != 1)
		return false;
	EVP_PKEY_CTX *sign = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
	EVP_PKEY_CTX *verify = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
	bool ok = sign != nullptr && verify != nullptr && EVP_PKEY_sign_init(sign) == 1 &&
	          EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING) == 1 &&
	          EVP_PKEY_CTX_set_signature_md(sign, EVP_sha256()) == 1 &&
	          EVP_PKEY_sign(sign, sig, &sigLen, digest, sizeof digest) == 1 &&
	          EVP_PKEY_verify_init(verify) == 1 && EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) == 1 &&
	          EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256()) == 1 &&
	          EVP_PKEY_verify(verify, sig, sigLen, digest, sizeof digest) == 1;
	EVP_PKEY_CTX_free(sign);
	EVP_PKEY_CTX_free(verify);
	return ok;
}

} // namespace

int checkRsaPair(EVP_PKEY *pkey, std::string *why)
{
	why->clear();
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
	RsaParts parts;
	if (ctx == nullptr)
		*why = "the key cannot be checked";
	else if (EVP_PKEY_public_check(ctx) != 1)
		*why = "the key's public part is not valid";
	else if (EVP_PKEY_private_check(ctx) != 1)
		*why = "the key's private part is not valid";
	else if (!getParts(pkey, &parts))
		*why = "the key cannot be checked";
	else if (!partsAgree(parts) || !signsAndVerifies(pkey))
		*why = "the key's private part does not match its public part";
	EVP_PKEY_CTX_free(ctx);
	ERR_clear_error();
	return why->empty() ? 0 : 1;
}
