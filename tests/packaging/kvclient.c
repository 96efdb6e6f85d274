/* A C program of the kind a user builds against the installed tree: it
 * walks the realms, logs in, and reads the user's key through the key
 * store, then packs and unpacks the key's list through libnvpair. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <keyvault.h>
#include <libnvpair.h>

static void check(int err, const char *what)
{
	if (err != 0) {
		fprintf(stderr, "kvclient: %s: %s\n", what, strerror(err));
		exit(1);
	}
}

int main(int argc, char **argv)
{
	crypto_handle_t h;
	int id = -1, key = -1, realm = -1, err;
	char *label, *buf = NULL;
	size_t len = 0;
	nvlist_t *nvl, *copy;
	const char *type;

	if (argc != 4) {
		fprintf(stderr, "usage: kvclient REALM USER PASSWORD\n");
		return 2;
	}
	check(crypto_init(&h), "crypto_init");
	while ((err = crypto_realm_next_id(h, &id)) == 0) {
		check(crypto_realm_label(h, id, &label), "crypto_realm_label");
		printf("realm %s\n", label);
		if (strcmp(label, argv[1]) == 0)
			realm = id;
	}
	if (err != ENOENT || realm < 0)
		check(err ? err : ENOENT, "crypto_realm_next_id");
	check(crypto_bind_realm(h, realm), "crypto_bind_realm");
	check(crypto_login(h, argv[2], argv[3]), "crypto_login");
	check(crypto_key_next_id(h, &key), "crypto_key_next_id");
	check(crypto_key_retrieve(h, key, &nvl), "crypto_key_retrieve");
	check(nvlist_pack(nvl, &buf, &len, NV_ENCODE_XDR, 0), "nvlist_pack");
	check(nvlist_unpack(buf, len, &copy, 0), "nvlist_unpack");
	check(nvlist_lookup_string(copy, KV_ATTR_KEY_TYPE, &type), "nvlist_lookup_string");
	printf("key %s\n", type);
	free(buf);
	nvlist_free(copy);
	nvlist_free(nvl);
	check(crypto_logout(h), "crypto_logout");
	check(crypto_fini(h), "crypto_fini");
	return 0;
}
