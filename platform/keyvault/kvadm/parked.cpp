#include "parked.h"

#include <string.h>

#include <openssl/crypto.h>

#include <keyvault.h>

#include "kvstore.h"
#include "storedkeys.h"

__attribute__((noinline, no_sanitize_address)) void wipeStackBelow()
{
	unsigned char below[64 * 1024];
	explicit_bzero(below, sizeof below);
	__asm__ __volatile__("" : : "r"(below) : "memory");
}

void parkPrivateKeys()
{
	heldSecrets &s = held();
	for (size_t n = 0; n < s.keys.size(); n++) {
		nvlist_t *l = s.keys[n];
		size_t len = 0;
		if (listType(l) != KV_TYPE_PRIVATE_KEY || nvlist_size(l, &len, NV_ENCODE_NATIVE) != 0)
			continue;
		char *buf = static_cast<char *>(OPENSSL_secure_malloc(len));
		if (buf == nullptr)
			continue;
		s.parked.push_back({n, buf, len});
		if (nvlist_pack(l, &buf, &len, NV_ENCODE_NATIVE, 0) != 0) {
			s.parked.pop_back();
			OPENSSL_secure_clear_free(buf, len);
			continue;
		}
		nvlist_free(l);
		s.keys[n] = nullptr;
	}
	// What the import and the packing left of the keys' parts on the stack.
	wipeStackBelow();
}

void unparkPrivateKeys()
{
	heldSecrets &s = held();
	while (!s.parked.empty()) {
		parkedList p = s.parked.back();
		nvlist_t *l = nullptr;
		int err = nvlist_unpack(p.buf, p.len, &l, 0);
		if (err != 0)
			die("cannot take a key back from the secure heap: %s", strerror(err));
		s.keys[p.index] = l;
		s.parked.pop_back();
		OPENSSL_secure_clear_free(p.buf, p.len);
	}
}
