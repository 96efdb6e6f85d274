#include "keyimport.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <keyvault.h>

#include "infile.h"
#include "messages.h"

static const size_t maxFileSize = 1 << 20;

// A passphrase callback that refuses: an encrypted key file is an error,
// not a reason to prompt on the terminal behind the caller's back.
static int noPassphrase(char *, int, int, void *)
{
	return -1;
}

static EVP_PKEY *decodeKey(const fileBytes &fb, int selection)
{
	EVP_PKEY *pkey = nullptr;
	OSSL_DECODER_CTX *ctx =
	    OSSL_DECODER_CTX_new_for_pkey(&pkey, nullptr, nullptr, nullptr, selection, nullptr, nullptr);
	if (ctx == nullptr)
		return nullptr;
	OSSL_DECODER_CTX_set_pem_password_cb(ctx, noPassphrase, nullptr);
	const unsigned char *data = fb.p;
	size_t len = fb.n;
	if (OSSL_DECODER_from_data(ctx, &data, &len) != 1)
		pkey = nullptr;
	OSSL_DECODER_CTX_free(ctx);
	return pkey;
}

static X509 *decodeCert(const fileBytes &fb)
{
	BIO *bio = BIO_new_mem_buf(fb.p, (int)fb.n);
	if (bio == nullptr)
		return nullptr;
	X509 *cert = PEM_read_bio_X509(bio, nullptr, noPassphrase, nullptr);
	BIO_free(bio);
	if (cert == nullptr) {
		const unsigned char *d = fb.p;
		cert = d2i_X509(nullptr, &d, (long)fb.n);
	}
	return cert;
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

int importKey(const char *path, const char *label, nvlist_t **out)
{
	fileBytes fb;
	if (readInputFile(path, maxFileSize, "key file", &fb) != 0)
		return 1;
	uint32_t type = KV_TYPE_PRIVATE_KEY;
	X509 *cert = nullptr;
	EVP_PKEY *pkey = decodeKey(fb, EVP_PKEY_KEYPAIR);
	if (pkey == nullptr) {
		type = KV_TYPE_PUBLIC_KEY;
		pkey = decodeKey(fb, EVP_PKEY_PUBLIC_KEY);
	}
	if (pkey == nullptr && (cert = decodeCert(fb)) != nullptr) {
		type = KV_TYPE_CERTIFICATE;
		pkey = X509_get_pubkey(cert);
	}
	ERR_clear_error();
	if (pkey == nullptr) {
		bool encrypted = memmem(fb.p, fb.n, "ENCRYPTED", 9) != nullptr;
		warnx("%s: %s", path,
		    encrypted ? "an encrypted key; store it decrypted (openssl pkey -in FILE)"
		              : "no private key, public key or certificate that can be read");
		X509_free(cert);
		return 1;
	}
	if (!EVP_PKEY_is_a(pkey, "RSA") && !EVP_PKEY_is_a(pkey, "EC")) {
		warnx("%s: %s keys are not supported (only RSA and EC)", path, EVP_PKEY_get0_type_name(pkey));
		EVP_PKEY_free(pkey);
		X509_free(cert);
		return 1;
	}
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
	EVP_PKEY_free(pkey);
	X509_free(cert);
	ERR_clear_error();
	if (rc != 0) {
		nvlist_free(l);
		warnx("%s: cannot take the key apart%s", path,
		    rc == EINVAL ? " (an EC key on an unnamed curve, or parts missing)" : "");
		return 1;
	}
	*out = l;
	return 0;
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
