#include "keyconv.h"

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <keyattr.h>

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
