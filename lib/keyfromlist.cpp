#include "keyconv.h"

#include "keyder.h"

#include <string.h>

#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <keyattr.h>

// What a key needs of its list, and the rules for each part: a big
// integer or an encoding is a non-empty uint8 array, as the store keeps
// it. The list is read, never changed.
namespace {

// The parameters of one key being built back, and the big integers they
// point into, which are wiped when it goes. The first fault found is the
// one reported.
struct keyParams {
	OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
	std::vector<BIGNUM *> bns;
	// The builder keeps a pointer to an octet string until the array is
	// made: the re-encoded public point lives as long as the builder.
	unsigned char point[256];
	std::string why;
	~keyParams()
	{
		OSSL_PARAM_BLD_free(bld);
		for (BIGNUM *bn : bns)
			BN_clear_free(bn);
	}
	void fault(const std::string &s)
	{
		if (why.empty())
			why = s;
	}

	// The bytes of ATTR; null when it is absent (a fault when REQUIRED) or
	// of the wrong type or size (always a fault).
	const uint8_t *bytes(nvlist_t *l, const char *attr, uint_t *n, bool required)
	{
		nvpair_t *pair = nullptr;
		uint8_t *p = nullptr;
		*n = 0;
		if (nvlist_lookup_nvpair(l, attr, &pair) != 0) {
			if (required)
				fault(std::string("the key has no ") + attr);
			return nullptr;
		}
		if (nvpair_value_uint8_array(pair, &p, n) != 0 || *n == 0) {
			fault(std::string("the key's ") + attr + " is not a non-empty uint8 array");
			return nullptr;
		}
		return p;
	}
	void bn(nvlist_t *l, const char *attr, const char *param, bool required = true)
	{
		uint_t n;
		const uint8_t *p = bytes(l, attr, &n, required);
		if (p == nullptr)
			return;
		// Secure, so that the parameter array built from it is wiped too.
		BIGNUM *b = BN_secure_new();
		if (b == nullptr || BN_bin2bn(p, (int)n, b) == nullptr) {
			BN_free(b);
			fault("out of memory");
			return;
		}
		bns.push_back(b);
		if (OSSL_PARAM_BLD_push_BN(bld, param, b) != 1)
			fault("out of memory");
	}
};

// The primes are required: without them the key cannot be checked. The
// CRT parts come all three or not at all: OpenSSL would pass over a
// partial set, and the driver would be handed parts nothing checked.
// The order is RSAPrivateKey's, which rsaKey() encodes.
void rsaParams(nvlist_t *l, keyParams *kp)
{
	kp->bn(l, KV_ATTR_MODULUS, OSSL_PKEY_PARAM_RSA_N);
	kp->bn(l, KV_ATTR_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E);
	kp->bn(l, KV_ATTR_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D);
	kp->bn(l, KV_ATTR_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1);
	kp->bn(l, KV_ATTR_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2);
	int crt = nvlist_exists(l, KV_ATTR_EXPONENT_1) + nvlist_exists(l, KV_ATTR_EXPONENT_2) +
	          nvlist_exists(l, KV_ATTR_COEFFICIENT);
	if (crt == 0)
		return;
	if (crt != 3) {
		kp->fault("the key has only some of " KV_ATTR_EXPONENT_1 ", " KV_ATTR_EXPONENT_2 " and " KV_ATTR_COEFFICIENT);
		return;
	}
	kp->bn(l, KV_ATTR_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1);
	kp->bn(l, KV_ATTR_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2);
	kp->bn(l, KV_ATTR_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
}

// The CRT parts of a list that has none, from d, p and q, as OpenSSL
// would use them. A pair of primes that has none (p = q, p <= 1) gets
// zeros, which the key check then refuses.
int rsaDeriveCrt(keyParams *kp)
{
	BN_CTX *ctx = BN_CTX_secure_new();
	BIGNUM *d = kp->bns[2], *p = kp->bns[3], *q = kp->bns[4];
	BIGNUM *part[3] = {BN_secure_new(), BN_secure_new(), BN_secure_new()};
	int ok = ctx != nullptr && part[0] != nullptr && part[1] != nullptr && part[2] != nullptr;
	for (BIGNUM *b : part)
		if (b != nullptr)
			kp->bns.push_back(b);
	if (!ok) {
		BN_CTX_free(ctx);
		return 0;
	}
	BN_CTX_start(ctx);
	BIGNUM *less = BN_CTX_get(ctx);
	// BN_mod_inverse() leaves a number with no inverse untouched.
	bool derived = less != nullptr && BN_sub(less, p, BN_value_one()) && BN_mod(part[0], d, less, ctx) &&
	               BN_sub(less, q, BN_value_one()) && BN_mod(part[1], d, less, ctx) &&
	               BN_mod_inverse(part[2], q, p, ctx) != nullptr;
	if (!derived)
		for (BIGNUM *b : part)
			BN_zero(b);
	BN_CTX_end(ctx);
	BN_CTX_free(ctx);
	ERR_clear_error();
	return 1;
}

// The key from an RSAPrivateKey of its parts, decoded by OpenSSL: its
// decoder keeps the private parts in the secure heap, where building the
// key from parameters would copy them into the plain heap. The encoding
// lives in the secure heap too, and is wiped as it goes.
EVP_PKEY *rsaKey(keyParams *kp)
{
	if (kp->bns.size() == 5 && !rsaDeriveCrt(kp))
		return nullptr;
	BIGNUM *version = BN_new();
	if (version == nullptr)
		return nullptr;
	std::vector<const BIGNUM *> fields{version};
	fields.insert(fields.end(), kp->bns.begin(), kp->bns.end());
	size_t len = 0;
	unsigned char *der = derRsaPrivateKey(fields.data(), fields.size(), &len);
	EVP_PKEY *pkey = nullptr;
	if (der != nullptr) {
		const unsigned char *in = der;
		size_t left = len;
		OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", "type-specific", "RSA",
		    EVP_PKEY_KEYPAIR, nullptr, nullptr);
		if (ctx == nullptr || OSSL_DECODER_from_data(ctx, &in, &left) != 1 || left != 0) {
			EVP_PKEY_free(pkey);
			pkey = nullptr;
		}
		OSSL_DECODER_CTX_free(ctx);
		OPENSSL_secure_clear_free(der, len);
	}
	BN_free(version);
	return pkey;
}

// A named curve (the DER of its object identifier) and a point on it, as
// OpenSSL decodes them: a point off the curve is refused here, before any
// key is made.
void ecParams(nvlist_t *l, keyParams *kp)
{
	uint_t plen = 0, qlen = 0;
	const uint8_t *params = kp->bytes(l, KV_ATTR_EC_PARAMS, &plen, true);
	const uint8_t *point = kp->bytes(l, KV_ATTR_EC_POINT, &qlen, true);
	kp->bn(l, KV_ATTR_VALUE, OSSL_PKEY_PARAM_PRIV_KEY);
	if (params == nullptr || point == nullptr || !kp->why.empty())
		return;
	const unsigned char *q = params;
	EC_GROUP *group = d2i_ECPKParameters(nullptr, &q, (long)plen);
	if (group == nullptr || q != params + plen) {
		EC_GROUP_free(group);
		kp->fault("the curve cannot be decoded");
		return;
	}
	int nid = EC_GROUP_get_curve_name(group);
	const char *curve = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
	size_t pubLen = 0;
	EC_POINT *pt = curve ? EC_POINT_new(group) : nullptr;
	if (pt != nullptr && EC_POINT_oct2point(group, pt, point, qlen, nullptr) == 1)
		pubLen = EC_POINT_point2oct(group, pt, POINT_CONVERSION_UNCOMPRESSED, kp->point, sizeof kp->point, nullptr);
	EC_POINT_free(pt);
	EC_GROUP_free(group);
	if (curve == nullptr)
		kp->fault("the key's curve is not a named curve");
	else if (pubLen == 0)
		kp->fault("the key's EC point cannot be decoded");
	else if (OSSL_PARAM_BLD_push_utf8_string(kp->bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) != 1 ||
	         OSSL_PARAM_BLD_push_octet_string(kp->bld, OSSL_PKEY_PARAM_PUB_KEY, kp->point, pubLen) != 1)
		kp->fault("out of memory");
}

} // namespace

int keyFromList(nvlist_t *l, EVP_PKEY **out, std::string *why)
{
	*out = nullptr;
	why->clear();
	const char *keyType = nullptr;
	if (nvlist_lookup_string(l, KV_ATTR_KEY_TYPE, &keyType) != 0) {
		*why = "the key has no " KV_ATTR_KEY_TYPE;
		return -1;
	}
	const char *algorithm = strcmp(keyType, "rsa") == 0 ? "RSA" : strcmp(keyType, "ec") == 0 ? "EC" : nullptr;
	if (algorithm == nullptr) {
		*why = "the key is neither RSA nor EC";
		return -1;
	}
	keyParams kp;
	if (kp.bld == nullptr)
		kp.fault("out of memory");
	else if (strcmp(algorithm, "RSA") == 0)
		rsaParams(l, &kp);
	else
		ecParams(l, &kp);
	EVP_PKEY *pkey = nullptr;
	if (kp.why.empty() && strcmp(algorithm, "RSA") == 0) {
		if ((pkey = rsaKey(&kp)) == nullptr)
			kp.fault("the key's RSA parts do not make a key");
	} else if (kp.why.empty()) {
		OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(kp.bld);
		EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
		if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
		    EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1)
			kp.fault(std::string("the key's ") + algorithm + " parts do not make a key");
		EVP_PKEY_CTX_free(ctx);
		// The builder put the values of secure big integers into the
		// secure part of the array, which this wipes as it frees it.
		OSSL_PARAM_free(params);
	}
	ERR_clear_error();
	if (!kp.why.empty()) {
		EVP_PKEY_free(pkey);
		*why = kp.why;
		return -1;
	}
	*out = pkey;
	return 0;
}
