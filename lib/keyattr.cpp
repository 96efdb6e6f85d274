// Which attribute names carry no secret. Everything else, a name we have
// never heard of included, is sealed in the store and masked in listings:
// forgetting a name here can hide a value, never show one.
#include "keyattr.h"

#include <string.h>

static const char *const publicNames[] = {KV_PUBLIC_ATTR_NAMES, nullptr};

extern "C" int keyattr_is_public(const char *name)
{
	if (name == nullptr)
		return 0;
	// The first byte first: a listing asks this for every pair it prints.
	for (const char *const *p = publicNames; *p != nullptr; p++)
		if ((*p)[0] == name[0] && strcmp(*p, name) == 0)
			return 1;
	return 0;
}
