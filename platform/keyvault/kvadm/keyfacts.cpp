#include "keyfacts.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <keyconv.h>
#include <keyvault.h>


// Two digits per byte, high half first, so leading zeros stay: 0x05 0xa7 gives "05a7".
static std::string hex(const uint8_t *p, uint_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (uint_t i = 0; i < n; i++) {
		out += digits[p[i] >> 4];
		out += digits[p[i] & 15];
	}
	return out;
}

static void typeOf(nvlist_t *attrs, keyFacts *f)
{
	uint32_t u32;
	if (nvlist_lookup_uint32(attrs, KV_ATTR_TYPE, &u32) == 0) {
		f->type = u32;
		return;
	}
	// The typed lookup misses a pair of another type, so the pair is fetched by name alone and
	// each integer type tried; an int32 of -1 gives "-1" and "int32:-1".
	nvpair_t *p = nullptr;
	if (nvlist_lookup_nvpair(attrs, KV_ATTR_TYPE, &p) != 0)
		return;
	int32_t i32;
	uint64_t u64;
	int64_t i64;
	if (nvpair_value_int32(p, &i32) == 0) {
		f->typeNumber = std::to_string(i32);
		f->typeText = "int32:" + *f->typeNumber;
	} else if (nvpair_value_uint64(p, &u64) == 0) {
		f->typeNumber = std::to_string(u64);
		f->typeText = "uint64:" + *f->typeNumber;
	} else if (nvpair_value_int64(p, &i64) == 0) {
		f->typeNumber = std::to_string(i64);
		f->typeText = "int64:" + *f->typeNumber;
	} else {
		f->typeText = "?";
	}
}

// P-256 rather than prime256v1 where the curve has a NIST name.
static std::optional<std::string> curveName(const uint8_t *der, uint_t len)
{
	const unsigned char *p = der;
	ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, (long)len);
	std::optional<std::string> name;
	// The parser moves p past what it read; bytes left over mean the value is not a lone object
	// identifier, and no name is given.
	if (obj != nullptr && p == der + len) {
		int nid = OBJ_obj2nid(obj);
		const char *nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
		const char *sn = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
		char dotted[128];
		if (nist != nullptr)
			name = nist;
		else if (sn != nullptr)
			name = sn;
		else if (OBJ_obj2txt(dotted, sizeof dotted, obj, 1) > 0)
			name = dotted;
	}
	ASN1_OBJECT_free(obj);
	ERR_clear_error();
	return name;
}

static std::optional<std::string> nameText(const uint8_t *der, uint_t len)
{
	const unsigned char *p = der;
	X509_NAME *name = d2i_X509_NAME(nullptr, &p, (long)len);
	std::optional<std::string> text;
	BIO *bio = name != nullptr && p == der + len ? BIO_new(BIO_s_mem()) : nullptr;
	if (bio != nullptr && X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
		char *data = nullptr;
		long n = BIO_get_mem_data(bio, &data);
		// The text belongs to the BIO and is copied by length before the BIO is freed.
		text = std::string(data, (size_t)n);
	}
	BIO_free(bio);
	X509_NAME_free(name);
	ERR_clear_error();
	return text;
}

keyFacts gatherFacts(nvlist_t *attrs)
{
	keyFacts f;
	typeOf(attrs, &f);
	const char *s = nullptr;
	uint8_t *a = nullptr;
	uint_t n = 0;
	if (nvlist_lookup_string(attrs, KV_ATTR_KEY_TYPE, &s) == 0)
		f.keyType = s;
	f.bits = keyBits(attrs);
	if (nvlist_lookup_uint8_array(attrs, KV_ATTR_EC_PARAMS, &a, &n) == 0)
		f.curve = curveName(a, n);
	if (nvlist_lookup_uint8_array(attrs, KV_ATTR_ID, &a, &n) == 0)
		f.keyId = hex(a, n);
	if (nvlist_lookup_string(attrs, KV_ATTR_LABEL, &s) == 0)
		f.label = s;
	if (nvlist_lookup_uint8_array(attrs, KV_ATTR_SUBJECT, &a, &n) == 0)
		f.subject = nameText(a, n);
	if (nvlist_lookup_string(attrs, KV_ATTR_END_DATE, &s) == 0)
		f.endDate = s;
	// A certificate that an earlier kvadm imported holds these facts in its
	// public view under their bare names (record.h); no other record's
	// bare names are certificate facts.
	bool certificate = f.type && *f.type == KV_TYPE_CERTIFICATE;
	auto bytes = [&](const char *name, const char *bare) {
		return nvlist_lookup_uint8_array(attrs, name, &a, &n) == 0 ||
		       (certificate && nvlist_lookup_uint8_array(attrs, bare, &a, &n) == 0);
	};
	if (bytes(KV_ATTR_ISSUER, "issuer"))
		f.issuer = nameText(a, n);
	if (bytes(KV_ATTR_SERIAL, "serial"))
		f.serial = hex(a, n);
	if (nvlist_lookup_string(attrs, KV_ATTR_NOT_BEFORE, &s) == 0 ||
	    (certificate && nvlist_lookup_string(attrs, "not_before", &s) == 0))
		f.notBefore = s;
	if (bytes(KV_ATTR_SHA256, "sha256"))
		f.sha256 = hex(a, n);
	return f;
}
