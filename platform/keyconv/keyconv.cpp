#include "keyparts.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <keyvault.h>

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

// What a listing shows of a certificate, kept in clear beside it: the
// DER of its subject name and the end of its validity.
static int addCertificateFacts(nvlist_t *l, X509 *cert)
{
	unsigned char *der = nullptr;
	int dlen = i2d_X509_NAME(X509_get_subject_name(cert), &der);
	int rc = dlen > 0 ? addBytes(l, KV_ATTR_SUBJECT, der, (size_t)dlen) : EINVAL;
	OPENSSL_free(der);
	struct tm end;
	char text[32];
	if (rc == 0 && (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end) != 1 ||
	                   strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &end) == 0))
		rc = EINVAL;
	if (rc == 0)
		rc = nvlist_add_string(l, KV_ATTR_END_DATE, text);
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

// The parameters of one key being built back, and the big integers they
// point into, which are wiped when it goes.
struct keyParams {
	OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
	std::vector<BIGNUM *> bns;
	std::string missing; // the first required attribute not found
	bool bad = false;    // an attribute of the wrong type or size
	~keyParams()
	{
		OSSL_PARAM_BLD_free(bld);
		for (BIGNUM *bn : bns)
			BN_clear_free(bn);
	}

	void bytes(nvlist_t *l, const char *attr, uint8_t **p, uint_t *n, bool required)
	{
		nvpair_t *pair = nullptr;
		*p = nullptr;
		*n = 0;
		if (nvlist_lookup_nvpair(l, attr, &pair) != 0) {
			if (required && missing.empty())
				missing = attr;
		} else if (nvpair_value_uint8_array(pair, p, n) != 0 || *n == 0) {
			bad = true;
			*p = nullptr;
		}
	}
	void bn(nvlist_t *l, const char *attr, const char *param, bool required)
	{
		uint8_t *p;
		uint_t n;
		bytes(l, attr, &p, &n, required);
		if (p == nullptr)
			return;
		// Secure, so that the parameter array built from it is wiped too.
		BIGNUM *b = BN_secure_new();
		if (b == nullptr || BN_bin2bn(p, (int)n, b) == nullptr) {
			BN_free(b);
			bad = true;
			return;
		}
		bns.push_back(b);
		if (OSSL_PARAM_BLD_push_BN(bld, param, b) != 1)
			bad = true;
	}
};

// The curve's short name from the DER of its object identifier.
static const char *curveName(const uint8_t *der, uint_t len)
{
	const unsigned char *p = der;
	ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, (long)len);
	int nid = obj != nullptr && p == der + len ? OBJ_obj2nid(obj) : NID_undef;
	ASN1_OBJECT_free(obj);
	return nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
}

int keyFromList(nvlist_t *l, EVP_PKEY **out, std::string *why)
{
	*out = nullptr;
	const char *keyType = nullptr;
	if (nvlist_lookup_string(l, KV_ATTR_KEY_TYPE, &keyType) != 0) {
		*why = "no key_type string";
		return 1;
	}
	keyParams kp;
	const char *algorithm = nullptr;
	if (kp.bld == nullptr) {
		*why = "out of memory";
		return 1;
	}
	if (strcmp(keyType, "rsa") == 0) {
		algorithm = "RSA";
		kp.bn(l, KV_ATTR_MODULUS, OSSL_PKEY_PARAM_RSA_N, true);
		kp.bn(l, KV_ATTR_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E, true);
		kp.bn(l, KV_ATTR_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D, true);
		kp.bn(l, KV_ATTR_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1, false);
		kp.bn(l, KV_ATTR_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2, false);
		kp.bn(l, KV_ATTR_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1, false);
		kp.bn(l, KV_ATTR_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2, false);
		kp.bn(l, KV_ATTR_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, false);
	} else if (strcmp(keyType, "ec") == 0) {
		algorithm = "EC";
		uint8_t *p;
		uint_t n;
		kp.bytes(l, KV_ATTR_EC_PARAMS, &p, &n, true);
		const char *curve = p ? curveName(p, n) : nullptr;
		if (p != nullptr && curve == nullptr) {
			*why = "ec_params names no curve known";
			return 1;
		}
		if (curve != nullptr && OSSL_PARAM_BLD_push_utf8_string(kp.bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) != 1)
			kp.bad = true;
		kp.bytes(l, KV_ATTR_EC_POINT, &p, &n, true);
		if (p != nullptr && OSSL_PARAM_BLD_push_octet_string(kp.bld, OSSL_PKEY_PARAM_PUB_KEY, p, n) != 1)
			kp.bad = true;
		kp.bn(l, KV_ATTR_VALUE, OSSL_PKEY_PARAM_PRIV_KEY, true);
	} else {
		*why = "key_type \"" + std::string(keyType) + "\" is neither rsa nor ec";
		return 1;
	}
	if (!kp.missing.empty()) {
		*why = "no " + kp.missing;
		return 1;
	}
	if (kp.bad) {
		*why = "an attribute that is not a byte array of a key part";
		return 1;
	}
	OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(kp.bld);
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr);
	int rc = params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
	                 EVP_PKEY_fromdata(ctx, out, EVP_PKEY_KEYPAIR, params) == 1
	             ? 0
	             : 1;
	EVP_PKEY_CTX_free(ctx);
	// The builder put the values of secure big integers into the secure
	// part of the array, which this wipes as it frees it.
	OSSL_PARAM_free(params);
	ERR_clear_error();
	if (rc != 0)
		*why = std::string("OpenSSL makes no ") + algorithm + " key of the attributes";
	return rc;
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
