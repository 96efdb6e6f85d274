#include "keyconv.h"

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
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <keyattr.h>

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
