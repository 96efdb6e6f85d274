#include "keymatch.h"

#include <string.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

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

int sameBignum(nvlist_t *key, const char *attr, const EVP_PKEY *pk, const char *param)
{
	const unsigned char *p;
	size_t n;
	if (lookupBytes(key, attr, &p, &n) != 0)
		return -1;
	BIGNUM *mine = BN_bin2bn(p, int(n), nullptr);
	BIGNUM *theirs = nullptr;
	int same = mine && EVP_PKEY_get_bn_param(pk, param, &theirs) == 1 && BN_cmp(mine, theirs) == 0;
	BN_free(mine);
	BN_free(theirs);
	return same;
}

int matchRsa(nvlist_t *key, const EVP_PKEY *pk, const char **why)
{
	int n = sameBignum(key, KV_ATTR_MODULUS, pk, OSSL_PKEY_PARAM_RSA_N);
	int e = sameBignum(key, KV_ATTR_PUBLIC_EXPONENT, pk, OSSL_PKEY_PARAM_RSA_E);
	if (n < 0 || e < 0) {
		*why = "the key has no RSA public part";
		return 0;
	}
	return n && e;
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

int matchEc(nvlist_t *key, const EVP_PKEY *pk, const char **why)
{
	const unsigned char *params, *point;
	size_t paramsLen, pointLen;
	if (lookupBytes(key, KV_ATTR_EC_PARAMS, &params, &paramsLen) != 0 ||
	    lookupBytes(key, KV_ATTR_EC_POINT, &point, &pointLen) != 0) {
		*why = "the key has no EC public part";
		return 0;
	}
	char curve[80];
	unsigned char pub[256];
	size_t pubLen = 0;
	if (EVP_PKEY_get_utf8_string_param(pk, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr) != 1 ||
	    EVP_PKEY_get_octet_string_param(pk, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pubLen) != 1) {
		*why = "the certificate's EC key cannot be read";
		return 0;
	}
	EC_GROUP *certGroup = EC_GROUP_new_by_curve_name(OBJ_txt2nid(curve));
	const unsigned char *q = params;
	EC_GROUP *keyGroup = d2i_ECPKParameters(nullptr, &q, long(paramsLen));
	int same = 0;
	if (certGroup == nullptr || keyGroup == nullptr) {
		*why = "the curve cannot be decoded";
	} else if (EC_GROUP_cmp(certGroup, keyGroup, nullptr) == 0) {
		EC_POINT *mine = decodePoint(certGroup, point, pointLen);
		EC_POINT *theirs = decodePoint(certGroup, pub, pubLen);
		if (mine == nullptr)
			*why = "the key's EC point cannot be decoded";
		same = mine && theirs && EC_POINT_cmp(certGroup, mine, theirs, nullptr) == 0;
		EC_POINT_free(mine);
		EC_POINT_free(theirs);
	}
	EC_GROUP_free(certGroup);
	EC_GROUP_free(keyGroup);
	return same;
}

} // namespace

int keyMatchesCertificate(nvlist_t *key, const unsigned char *der, size_t len, const char **why)
{
	*why = nullptr;
	const unsigned char *p = der;
	X509 *x = d2i_X509(nullptr, &p, long(len));
	EVP_PKEY *pk = x ? X509_get0_pubkey(x) : nullptr;
	if (pk == nullptr) {
		*why = "the certificate's public key cannot be read";
		X509_free(x);
		return 0;
	}
	const char *type = "";
	nvlist_lookup_string(key, KV_ATTR_KEY_TYPE, &type);
	int same = 0;
	if (EVP_PKEY_is_a(pk, "RSA")) {
		if (strcmp(type, "rsa") == 0 || strcmp(type, "") == 0)
			same = matchRsa(key, pk, why);
	} else if (EVP_PKEY_is_a(pk, "EC")) {
		if (strcmp(type, "ec") == 0 || strcmp(type, "") == 0)
			same = matchEc(key, pk, why);
	} else {
		*why = "the certificate's key is neither RSA nor EC";
	}
	X509_free(x);
	return same;
}
