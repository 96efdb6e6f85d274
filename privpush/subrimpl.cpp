#include "subrimpl.h"

#include <string.h>

int
getrealmid(crypto_handle_t h, const char *realm)
{
	int id = -1;

	while (crypto_realm_next_id(h, &id) == 0) {
		// A label query that fails leaves the preset, so it reads as "".
		char empty[] = "";
		char *label = empty;
		crypto_realm_label(h, id, &label);
		if (strcmp(realm, label) == 0)
			return id;
	}
	return -1;
}
