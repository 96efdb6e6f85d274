#include "keyconv.h"

#include <openssl/crypto.h>

void keySecureHeap(void)
{
	// 1: mapped, locked and left out of core files; 2: mapped but not
	// all of that (the lock limit, say), still used; 0: not there.
	CRYPTO_secure_malloc_init(KEY_SECURE_HEAP_SIZE, 16);
}
