/*
 * privpush: logs into the key store as a user in a realm, lists the keys
 * up to the first private key and hands that key's packed attribute list
 * to the accelerator driver.
 */
#include "keylist.h"
#include "subrimpl.h"
#include "zelitem.h"

#include <keyvault.h>
#include <libnvpair.h>
#include <passphrase.h>
#include <procguard.h>
#include <textescape.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// File scope, so the handle is still reachable when a later step exits.
static crypto_handle_t handle;

int
main(int argc, char **argv)
{
	char *realm, *user, *password;
	int rc;

	// Before anything is opened or a password held: a closed standard
	// stream must not become the store or the device, and a crash must
	// not leave the password or the key in a core file.
	if (procguard_stdfds() != 0 || procguard_nocore() != 0) {
		perror("procguard");
		exit(1);
	}

	// A listing of many keys runs to megabytes: written in 64 KB pieces
	// rather than stdio's 4 KB, it costs a sixteenth of the system calls.
	// A terminal keeps its line buffering. Set before anything is written.
	static char listingBuffer[65536];
	if (!isatty(STDOUT_FILENO))
		setvbuf(stdout, listingBuffer, _IOFBF, sizeof listingBuffer);

	zelGetIdentity(argc, argv, &realm, &user, &password);
	// The -P value is our own copy; the reader's buffer is not. A -P
	// value is used whole, whatever its length: no stored password is
	// longer than PASSPHRASE_MAX, so a longer one is refused at the login.
	bool ownPassword = password != NULL;
	if (password == NULL) {
		password = getpassphrase("Enter Password: ");
		if (password == NULL && errno == E2BIG) {
			fprintf(stderr, "getpassphrase: password longer than %d bytes\n",
			    PASSPHRASE_MAX);
			exit(1);
		}
		if (password == NULL) {
			fprintf(stderr, "getpassphrase: cannot read password\n");
			exit(1);
		}
	}

	if ((rc = crypto_init(&handle)) != 0) {
		fprintf(stderr, "crypto_init: %s\n", strerror(rc));
		exit(1);
	}

	int realmId = getrealmid(handle, realm);
	if (realmId < 0)
		fprintf(stderr, "Unknown realm: %s\n", escapeControls(realm).c_str());
	else if ((rc = crypto_bind_realm(handle, realmId)) != 0)
		fprintf(stderr, "crypto_bind_realm: %s\n", strerror(rc));

	rc = crypto_login(handle, user, password);
	// The password is not needed past the login, whatever its outcome.
	explicit_bzero(password, strlen(password));
	if (ownPassword)
		free(password);
	password = NULL;
	if (rc != 0) {
		fprintf(stderr, "crypto_login: %s\n", strerror(rc));
		exit(1);
	}

	// Not tested here: a device that failed to open shows as a refused
	// hand-off, and only when there is a private key to hand over.
	int fd = zelOpenDevice();

	int keyId = -1;
	int nkeys = 0;
	while (crypto_key_next_id(handle, &keyId) == 0) {
		nvlist_t *nvl = NULL;

		printf("Key #%d\n--------\n", keyId);
		if (crypto_key_retrieve(handle, keyId, &nvl) != 0)
			continue;
		if ((rc = printKeyList(stdout, nvl)) != 0)
			fprintf(stderr, "printKeyList: %s\n", strerror(rc));

		uint32_t type;
		if (nvlist_lookup_uint32(nvl, KV_ATTR_TYPE, &type) != 0 ||
		    type != KV_TYPE_PRIVATE_KEY) {
			nvlist_free(nvl);
			continue;
		}

		nkeys++;
		char *buf = NULL;
		size_t len = 0;
		if ((rc = nvlist_pack(nvl, &buf, &len, NV_ENCODE_NATIVE, 0)) != 0) {
			fprintf(stderr, "nvlist_pack: %s\n", strerror(rc));
			exit(1);
		}
		zelHandOff(fd, ZEL_ITEM_PRIVATE_KEY, buf, (int)len);
		explicit_bzero(buf, len);
		free(buf);
		nvlist_free(nvl);
		break;
	}

	if (nkeys == 0)
		printf("No private keys found.\n");
	printf("nkeys= %d\n", nkeys);

	crypto_logout(handle);
	crypto_fini(handle);
	return 0;
}
