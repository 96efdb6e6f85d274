#include "keymatch.h"

#include <string.h>

#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <keyvault.h>

namespace {

/* Big integers and encodings are uint8 arrays; byte arrays also do. */
int lookupBytes(nvlist_t *nvl, const char *name, const unsigned char **p, size_t *n)
{
	uint8_t *a;
	uint_t count;
	if (nvlist_lookup_uint8_array(nvl, name, &a, &count) == 0 ||
	    nvlist_lookup_byte_array(nvl, name, reinterpret_cast<uchar_t **>(&a), &count) == 0) {
		*p = a;
		*n = count;
		return 0;
	}
	return -1;
}

/* An attribute a key needs, and what to say when it is not there. */
struct Part {
	const char *name;
	const char *missing;
};

/* Null when the list has every part, else what it lacks first. */
const char *firstMissing(nvlist_t *key, const Part *parts)
{
	for (; parts->name; parts++) {
		const unsigned char *p;
		size_t n;
		if (lookupBytes(key, parts->name, &p, &n) != 0)
			return parts->missing;
	}
	return nullptr;
}

/* Pushes a big integer. Private parts go through secure big numbers,
 * whose copies in the parameter block are wiped when it is freed. */
int pushBignum(OSSL_PARAM_BLD *bld, const char *param, nvlist_t *key, const char *attr, bool secret,
    std::vector<BIGNUM *> *keep)
{
	const unsigned char *p;
	size_t n;
	if (lookupBytes(key, attr, &p, &n) != 0)
		return 0;
	BIGNUM *bn = secret ? BN_secure_new() : BN_new();
	if (bn == nullptr)
		return 0;
	keep->push_back(bn);
	return BN_bin2bn(p, int(n), bn) != nullptr && OSSL_PARAM_BLD_push_BN(bld, param, bn) == 1;
}

EVP_PKEY *fromParams(const char *type, OSSL_PARAM_BLD *bld)
{
	EVP_PKEY *pkey = nullptr;
	OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
	if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
	    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1)
		pkey = nullptr;
	EVP_PKEY_CTX_free(ctx);
	OSSL_PARAM_free(params);
	return pkey;
}

const Part rsaRequired[] = {
    {KV_ATTR_MODULUS, "the key has no " KV_ATTR_MODULUS},
    {KV_ATTR_PUBLIC_EXPONENT, "the key has no " KV_ATTR_PUBLIC_EXPONENT},
    {KV_ATTR_PRIVATE_EXPONENT, "the key has no " KV_ATTR_PRIVATE_EXPONENT},
    {KV_ATTR_PRIME_1, "the key has no " KV_ATTR_PRIME_1},
    {KV_ATTR_PRIME_2, "the key has no " KV_ATTR_PRIME_2},
    {nullptr, nullptr},
};
const Part rsaCrt[] = {
    {KV_ATTR_EXPONENT_1, ""},
    {KV_ATTR_EXPONENT_2, ""},
    {KV_ATTR_COEFFICIENT, ""},
    {nullptr, nullptr},
};

/* The primes are required: without them the key cannot be checked. The
 * CRT parts are taken when all three are there; OpenSSL would ignore a
 * partial set. */
EVP_PKEY *rsaFromList(nvlist_t *key, const char **why)
{
	if ((*why = firstMissing(key, rsaRequired)) != nullptr)
		return nullptr;
	OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
	std::vector<BIGNUM *> keep;
	bool crt = firstMissing(key, rsaCrt) == nullptr;
	int ok = bld != nullptr &&
	    pushBignum(bld, OSSL_PKEY_PARAM_RSA_N, key, KV_ATTR_MODULUS, false, &keep) &&
	    pushBignum(bld, OSSL_PKEY_PARAM_RSA_E, key, KV_ATTR_PUBLIC_EXPONENT, false, &keep) &&
	    pushBignum(bld, OSSL_PKEY_PARAM_RSA_D, key, KV_ATTR_PRIVATE_EXPONENT, true, &keep) &&
	    pushBignum(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, key, KV_ATTR_PRIME_1, true, &keep) &&
	    pushBignum(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, key, KV_ATTR_PRIME_2, true, &keep) &&
	    (!crt ||
	        (pushBignum(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, key, KV_ATTR_EXPONENT_1, true, &keep) &&
	            pushBignum(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, key, KV_ATTR_EXPONENT_2, true, &keep) &&
	            pushBignum(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key, KV_ATTR_COEFFICIENT, true, &keep)));
	EVP_PKEY *pkey = ok ? fromParams("RSA", bld) : nullptr;
	OSSL_PARAM_BLD_free(bld);
	for (BIGNUM *bn : keep)
		BN_clear_free(bn);
	if (pkey == nullptr)
		*why = "the key's RSA parts do not make a key";
	return pkey;
}

/* The point as raw octets, or wrapped in a DER OCTET STRING. */
EC_POINT *decodePoint(const EC_GROUP *g, const unsigned char *p, size_t n)
{
	EC_POINT *pt = EC_POINT_new(g);
	if (pt == nullptr)
		return nullptr;
	if (EC_POINT_oct2point(g, pt, p, n, nullptr) == 1)
		return pt;
	const unsigned char *q = p;
	ASN1_OCTET_STRING *os = d2i_ASN1_OCTET_STRING(nullptr, &q, long(n));
	int ok = os && q == p + n &&
	    EC_POINT_oct2point(g, pt, ASN1_STRING_get0_data(os), size_t(ASN1_STRING_length(os)), nullptr) == 1;
	ASN1_OCTET_STRING_free(os);
	if (ok)
		return pt;
	EC_POINT_free(pt);
	return nullptr;
}

const Part ecRequired[] = {
    {KV_ATTR_EC_PARAMS, "the key has no " KV_ATTR_EC_PARAMS},
    {KV_ATTR_EC_POINT, "the key has no " KV_ATTR_EC_POINT},
    {KV_ATTR_VALUE, "the key has no " KV_ATTR_VALUE},
    {nullptr, nullptr},
};

EVP_PKEY *ecFromList(nvlist_t *key, const char **why)
{
	if ((*why = firstMissing(key, ecRequired)) != nullptr)
		return nullptr;
	const unsigned char *params = nullptr, *point = nullptr;
	size_t paramsLen = 0, pointLen = 0;
	lookupBytes(key, KV_ATTR_EC_PARAMS, &params, &paramsLen);
	lookupBytes(key, KV_ATTR_EC_POINT, &point, &pointLen);
	const unsigned char *q = params;
	EC_GROUP *group = d2i_ECPKParameters(nullptr, &q, long(paramsLen));
	if (group == nullptr || q != params + paramsLen) {
		EC_GROUP_free(group);
		*why = "the curve cannot be decoded";
		return nullptr;
	}
	const char *curve = OBJ_nid2sn(EC_GROUP_get_curve_name(group));
	if (EC_GROUP_get_curve_name(group) == NID_undef || curve == nullptr) {
		EC_GROUP_free(group);
		*why = "the key's curve is not a named curve";
		return nullptr;
	}
	unsigned char pub[256];
	size_t pubLen = 0;
	EC_POINT *pt = decodePoint(group, point, pointLen);
	if (pt != nullptr)
		pubLen = EC_POINT_point2oct(group, pt, POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr);
	EC_POINT_free(pt);
	EC_GROUP_free(group);
	if (pubLen == 0) {
		*why = "the key's EC point cannot be decoded";
		return nullptr;
	}
	OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
	std::vector<BIGNUM *> keep;
	int ok = bld != nullptr &&
	    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) == 1 &&
	    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, pubLen) == 1 &&
	    pushBignum(bld, OSSL_PKEY_PARAM_PRIV_KEY, key, KV_ATTR_VALUE, true, &keep);
	EVP_PKEY *pkey = ok ? fromParams("EC", bld) : nullptr;
	OSSL_PARAM_BLD_free(bld);
	for (BIGNUM *bn : keep)
		BN_clear_free(bn);
	if (pkey == nullptr)
		*why = "the key's EC parts do not make a key";
	return pkey;
}

/* Which half of a key that fails the whole check is at fault. */
const char *inconsistency(EVP_PKEY_CTX *ctx)
{
	if (EVP_PKEY_public_check(ctx) != 1)
		return "the key's public part is not valid";
	if (EVP_PKEY_private_check(ctx) != 1)
		return "the key's private part is not valid";
	return "the key's private part does not match its public part";
}

} // namespace

EVP_PKEY *keyFromList(nvlist_t *key, const char **why)
{
	*why = nullptr;
	const char *type = nullptr;
	const unsigned char *p;
	size_t n;
	/* A list without a type says by its parts what it is. */
	if (nvlist_lookup_string(key, KV_ATTR_KEY_TYPE, &type) != 0)
		type = lookupBytes(key, KV_ATTR_MODULUS, &p, &n) == 0 ? "rsa"
		    : lookupBytes(key, KV_ATTR_EC_PARAMS, &p, &n) == 0 ? "ec"
		                                                       : "";
	EVP_PKEY *pkey = nullptr;
	if (strcmp(type, "rsa") == 0)
		pkey = rsaFromList(key, why);
	else if (strcmp(type, "ec") == 0)
		pkey = ecFromList(key, why);
	else
		*why = "the key is neither RSA nor EC";
	ERR_clear_error();
	return pkey;
}

int keyBelongsToCertificate(EVP_PKEY *key, X509 *cert, const char **why)
{
	*why = nullptr;
	EVP_PKEY *pub = X509_get0_pubkey(cert);
	if (pub == nullptr) {
		*why = "the certificate's public key cannot be read";
		ERR_clear_error();
		return 0;
	}
	if (EVP_PKEY_eq(key, pub) != 1) {
		ERR_clear_error();
		return 0;
	}
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
	int ok = ctx != nullptr && EVP_PKEY_check(ctx) == 1;
	if (!ok)
		*why = ctx ? inconsistency(ctx) : "the key cannot be checked";
	EVP_PKEY_CTX_free(ctx);
	ERR_clear_error();
	return ok;
}

int keyMatchesCertificate(nvlist_t *key, const unsigned char *der, size_t len, const char **why)
{
	const unsigned char *p = der;
	X509 *x = d2i_X509(nullptr, &p, long(len));
	if (x == nullptr) {
		*why = "the certificate cannot be read";
		ERR_clear_error();
		return 0;
	}
	EVP_PKEY *pkey = keyFromList(key, why);
	int same = pkey && keyBelongsToCertificate(pkey, x, why);
	EVP_PKEY_free(pkey);
	X509_free(x);
	return same;
}
