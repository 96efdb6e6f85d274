#include "keyconv.h"

#include <errno.h>
#include <string.h>
#include <time.h>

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
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <keyattr.h>

void keySecureHeap(void)
{
	// 1: mapped, locked and left out of core files; 2: mapped but not
	// all of that (the lock limit, say), still used; 0: not there.
	CRYPTO_secure_malloc_init(KEY_SECURE_HEAP_SIZE, 16);
}

static int addBytes(nvlist_t *l, const char *name, const unsigned char *p, size_t n)
{
	return nvlist_add_uint8_array(l, name, const_cast<unsigned char *>(p), (uint_t)n);
}

// A big integer of the key as a uint8 array: big-endian, no leading zeros.
// Absent is fine for the optional private parts; the buffer is wiped.
static int addBn(nvlist_t *l, EVP_PKEY *pkey, const char *param, const char *name, bool required)
{
	BIGNUM *bn = nullptr;
	if (EVP_PKEY_get_bn_param(pkey, param, &bn) != 1)
		return required ? EINVAL : 0;
	std::vector<unsigned char> buf((size_t)BN_num_bytes(bn) + 1);
	int n = BN_bn2bin(bn, buf.data());
	int rc = addBytes(l, name, buf.data(), (size_t)n);
	OPENSSL_cleanse(buf.data(), buf.size());
	BN_clear_free(bn);
	return rc;
}

static std::vector<unsigned char> bnBytes(EVP_PKEY *pkey, const char *param)
{
	std::vector<unsigned char> out;
	BIGNUM *bn = nullptr;
	if (EVP_PKEY_get_bn_param(pkey, param, &bn) == 1) {
		out.resize((size_t)BN_num_bytes(bn));
		BN_bn2bin(bn, out.data());
		BN_free(bn);
	}
	return out;
}

// The curve as DER (a named curve's OID) and the public point, uncompressed.
static int ecPublic(EVP_PKEY *pkey, std::vector<unsigned char> *params, std::vector<unsigned char> *point)
{
	char group[80];
	size_t glen = 0;
	if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1)
		return EINVAL;
	int nid = OBJ_txt2nid(group);
	if (nid == NID_undef)
		nid = EC_curve_nist2nid(group);
	ASN1_OBJECT *obj = nid == NID_undef ? nullptr : OBJ_nid2obj(nid);
	EC_GROUP *g = nid == NID_undef ? nullptr : EC_GROUP_new_by_curve_name(nid);
	unsigned char enc[256];
	size_t elen = 0;
	int rc = EINVAL;
	if (obj != nullptr && g != nullptr &&
	    EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, enc, sizeof enc, &elen) == 1) {
		EC_POINT *pt = EC_POINT_new(g);
		if (pt != nullptr && EC_POINT_oct2point(g, pt, enc, elen, nullptr) == 1) {
			size_t plen = EC_POINT_point2oct(g, pt, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
			point->resize(plen);
			int dlen = i2d_ASN1_OBJECT(obj, nullptr);
			if (plen > 0 && dlen > 0 &&
			    EC_POINT_point2oct(g, pt, POINT_CONVERSION_UNCOMPRESSED, point->data(), plen, nullptr) == plen) {
				params->resize((size_t)dlen);
				unsigned char *q = params->data();
				i2d_ASN1_OBJECT(obj, &q);
				rc = 0;
			}
		}
		EC_POINT_free(pt);
	}
	EC_GROUP_free(g);
	return rc;
}

// The attributes every kind of key begins with, then the public parts.
static int addCommon(nvlist_t *l, uint32_t type, const char *label, EVP_PKEY *pkey, bool *isRsa)
{
	int rc = nvlist_add_uint32(l, KV_ATTR_TYPE, type);
	if (rc == 0)
		rc = nvlist_add_string(l, KV_ATTR_LABEL, label);
	if (rc != 0)
		return rc;
	unsigned char id[SHA_DIGEST_LENGTH];
	if (EVP_PKEY_is_a(pkey, "RSA")) {
		*isRsa = true;
		std::vector<unsigned char> n = bnBytes(pkey, OSSL_PKEY_PARAM_RSA_N);
		std::vector<unsigned char> e = bnBytes(pkey, OSSL_PKEY_PARAM_RSA_E);
		if (n.empty() || e.empty())
			return EINVAL;
		// The id pairs a private key with its public key and certificate.
		SHA1(n.data(), n.size(), id);
		rc = addBytes(l, KV_ATTR_ID, id, sizeof id);
		if (rc == 0)
			rc = nvlist_add_string(l, KV_ATTR_KEY_TYPE, "rsa");
		if (rc == 0)
			rc = addBytes(l, KV_ATTR_MODULUS, n.data(), n.size());
		if (rc == 0)
			rc = addBytes(l, KV_ATTR_PUBLIC_EXPONENT, e.data(), e.size());
		return rc;
	}
	*isRsa = false;
	std::vector<unsigned char> params, point;
	if ((rc = ecPublic(pkey, &params, &point)) != 0)
		return rc;
	SHA1(point.data(), point.size(), id);
	rc = addBytes(l, KV_ATTR_ID, id, sizeof id);
	if (rc == 0)
		rc = nvlist_add_string(l, KV_ATTR_KEY_TYPE, "ec");
	if (rc == 0)
		rc = addBytes(l, KV_ATTR_EC_PARAMS, params.data(), params.size());
	if (rc == 0)
		rc = addBytes(l, KV_ATTR_EC_POINT, point.data(), point.size());
	return rc;
}

static int addDate(nvlist_t *l, const char *name, const ASN1_TIME *t)
{
	struct tm tm;
	char text[32];
	if (ASN1_TIME_to_tm(t, &tm) != 1 || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
		return EINVAL;
	return nvlist_add_string(l, name, text);
}

static int addName(nvlist_t *l, const char *attr, const X509_NAME *name)
{
	unsigned char *der = nullptr;
	int dlen = i2d_X509_NAME(name, &der);
	int rc = dlen > 0 ? addBytes(l, attr, der, (size_t)dlen) : EINVAL;
	OPENSSL_free(der);
	return rc;
}

// What a listing shows of a certificate, kept in clear beside it: its
// subject and issuer names (DER), serial number, validity and SHA-256.
static int addCertificateFacts(nvlist_t *l, X509 *cert)
{
	int rc = addName(l, KV_ATTR_SUBJECT, X509_get_subject_name(cert));
	if (rc == 0)
		rc = addDate(l, KV_ATTR_END_DATE, X509_get0_notAfter(cert));
	if (rc == 0)
		rc = addName(l, KV_ATTR_ISSUER, X509_get_issuer_name(cert));
	if (rc == 0) {
		// The magnitude: a serial number is positive (a negative one,
		// which some old certificates carry, shows without its sign).
		const ASN1_INTEGER *serial = X509_get0_serialNumber(cert);
		int n = ASN1_STRING_length(serial);
		const unsigned char *p = ASN1_STRING_get0_data(serial);
		while (n > 1 && *p == 0)
			p++, n--;
		rc = n > 0 ? addBytes(l, KV_ATTR_SERIAL, p, (size_t)n) : EINVAL;
	}
	if (rc == 0)
		rc = addDate(l, KV_ATTR_NOT_BEFORE, X509_get0_notBefore(cert));
	unsigned char md[EVP_MAX_MD_SIZE];
	unsigned int mdlen = 0;
	if (rc == 0)
		rc = X509_digest(cert, EVP_sha256(), md, &mdlen) == 1 ? addBytes(l, KV_ATTR_SHA256, md, mdlen) : EINVAL;
	return rc;
}

static int addPrivate(nvlist_t *l, EVP_PKEY *pkey, bool isRsa)
{
	if (!isRsa)
		return addBn(l, pkey, OSSL_PKEY_PARAM_PRIV_KEY, KV_ATTR_VALUE, true);
	int rc = addBn(l, pkey, OSSL_PKEY_PARAM_RSA_D, KV_ATTR_PRIVATE_EXPONENT, true);
	if (rc == 0)
		rc = addBn(l, pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, KV_ATTR_PRIME_1, false);
	if (rc == 0)
		rc = addBn(l, pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, KV_ATTR_PRIME_2, false);
	if (rc == 0)
		rc = addBn(l, pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, KV_ATTR_EXPONENT_1, false);
	if (rc == 0)
		rc = addBn(l, pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, KV_ATTR_EXPONENT_2, false);
	if (rc == 0)
		rc = addBn(l, pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, KV_ATTR_COEFFICIENT, false);
	return rc;
}

int keyToList(EVP_PKEY *pkey, uint32_t type, const char *label, X509 *cert, nvlist_t **out)
{
	nvlist_t *l = nullptr;
	bool isRsa = false;
	int rc = nvlist_alloc(&l, NV_UNIQUE_NAME, 0);
	if (rc == 0)
		rc = addCommon(l, type, label, pkey, &isRsa);
	if (rc == 0 && type == KV_TYPE_PRIVATE_KEY)
		rc = addPrivate(l, pkey, isRsa);
	if (rc == 0 && type == KV_TYPE_CERTIFICATE) {
		unsigned char *der = nullptr;
		int dlen = i2d_X509(cert, &der);
		rc = dlen > 0 ? addBytes(l, KV_ATTR_VALUE, der, (size_t)dlen) : EINVAL;
		OPENSSL_free(der);
		if (rc == 0)
			rc = addCertificateFacts(l, cert);
	}
	ERR_clear_error();
	if (rc != 0) {
		nvlist_free(l);
		return rc;
	}
	*out = l;
	return 0;
}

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

// DER, as much as an RSAPrivateKey needs: a length, and a non-negative
// INTEGER. WRITE null only counts.
size_t derLength(unsigned char *write, size_t n)
{
	unsigned char bytes[sizeof n];
	size_t count = 0;
	for (size_t v = n; v != 0; v >>= 8)
		bytes[count++] = (unsigned char)v;
	if (n < 0x80) {
		if (write)
			write[0] = (unsigned char)n;
		return 1;
	}
	if (write) {
		write[0] = (unsigned char)(0x80 | count);
		for (size_t i = 0; i < count; i++)
			write[1 + i] = bytes[count - 1 - i];
	}
	return 1 + count;
}

size_t derInteger(unsigned char *write, const BIGNUM *b)
{
	// A leading zero byte keeps a high first bit from reading as a sign;
	// zero itself is one zero byte.
	size_t n = (size_t)BN_num_bytes(b);
	size_t body = n + (BN_num_bits(b) % 8 == 0 ? 1 : 0);
	size_t head = 1 + derLength(nullptr, body);
	if (write) {
		write[0] = 0x02;
		derLength(write + 1, body);
		write[head] = 0;
		BN_bn2bin(b, write + head + body - n);
	}
	return head + body;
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
	size_t body = 0;
	for (const BIGNUM *b : fields)
		body += derInteger(nullptr, b);
	size_t len = 1 + derLength(nullptr, body) + body;
	unsigned char *der = static_cast<unsigned char *>(OPENSSL_secure_malloc(len));
	EVP_PKEY *pkey = nullptr;
	if (der != nullptr) {
		der[0] = 0x30;
		size_t at = 1 + derLength(der + 1, body);
		for (const BIGNUM *b : fields)
			at += derInteger(der + at, b);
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
		return 1;
	}
	const char *algorithm = strcmp(keyType, "rsa") == 0 ? "RSA" : strcmp(keyType, "ec") == 0 ? "EC" : nullptr;
	if (algorithm == nullptr) {
		*why = "the key is neither RSA nor EC";
		return 1;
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
		return 1;
	}
	*out = pkey;
	return 0;
}

// The whole check once: EVP_PKEY_check is the pairwise check, and the
// pairwise check judges the public part, the private part and the pair,
// so a key that passes it passes the other two. Only a key that fails is
// judged half by half, so that its message names the half at fault.
int checkPrivateKey(EVP_PKEY *pkey, std::string *why)
{
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
	why->clear();
	if (ctx == nullptr) {
		*why = "the key cannot be checked";
		ERR_clear_error();
		return 1;
	}
	if (EVP_PKEY_pairwise_check(ctx) != 1) {
		if (EVP_PKEY_public_check(ctx) != 1)
			*why = "the key's public part is not valid";
		else if (EVP_PKEY_private_check(ctx) != 1)
			*why = "the key's private part is not valid";
		else
			*why = "the key's private part does not match its public part";
	}
	EVP_PKEY_CTX_free(ctx);
	ERR_clear_error();
	return why->empty() ? 0 : 1;
}

static int ecBits(const unsigned char *der, uint_t len)
{
	const unsigned char *p = der;
	ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, (long)len);
	if (obj == nullptr) {
		ERR_clear_error();
		return 0;
	}
	int nid = OBJ_obj2nid(obj);
	ASN1_OBJECT_free(obj);
	EC_GROUP *g = nid == NID_undef ? nullptr : EC_GROUP_new_by_curve_name(nid);
	int bits = g ? EC_GROUP_get_degree(g) : 0;
	EC_GROUP_free(g);
	ERR_clear_error();
	return bits;
}

int keyBits(nvlist_t *attrs)
{
	uint8_t *a = nullptr;
	uint_t n = 0;
	if (nvlist_lookup_uint8_array(attrs, KV_ATTR_MODULUS, &a, &n) == 0) {
		uint_t i = 0;
		while (i < n && a[i] == 0)
			i++;
		if (i == n)
			return 0;
		int bits = (int)(n - i) * 8;
		for (uint8_t top = a[i]; (top & 0x80) == 0; top <<= 1)
			bits--;
		return bits;
	}
	if (nvlist_lookup_uint8_array(attrs, KV_ATTR_EC_PARAMS, &a, &n) == 0)
		return ecBits(a, n);
	return 0;
}
