// Which attribute names carry no secret. Everything else, a name we have
// never heard of included, is sealed in the store and masked in listings:
// forgetting a name here can hide a value, never show one.
#include <string.h>

#include <keyvault.h>

extern "C" const char *const kv_public_attrs[] = {
	KV_ATTR_TYPE,
	KV_ATTR_LABEL,
	KV_ATTR_ID,
	KV_ATTR_KEY_TYPE,
	KV_ATTR_MODULUS,
	KV_ATTR_PUBLIC_EXPONENT,
	KV_ATTR_EC_PARAMS,
	KV_ATTR_EC_POINT,
	KV_ATTR_SUBJECT,
	KV_ATTR_END_DATE,
	nullptr,
};

extern "C" int kv_attr_is_public(const char *name)
{
	if (name == nullptr)
		return 0;
	// The first byte first: a listing asks this for every pair it prints.
	for (const char *const *p = kv_public_attrs; *p != nullptr; p++)
		if ((*p)[0] == name[0] && strcmp(*p, name) == 0)
			return 1;
	return 0;
}
