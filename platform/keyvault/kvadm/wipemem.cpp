#include "wipemem.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

static void wipeAndFree(void *p, const char *, int)
{
	if (p == nullptr)
		return;
	// The whole block, slack included: a block that shrank in place
	// keeps old bytes past its size.
	explicit_bzero(p, malloc_usable_size(p));
	free(p);
}

static void *allocate(size_t n, const char *, int)
{
	return malloc(n);
}

// Never in place: a block that moves would leave its old copy behind.
static void *reallocate(void *p, size_t n, const char *file, int line)
{
	if (p == nullptr)
		return malloc(n);
	if (n == 0) {
		wipeAndFree(p, file, line);
		return nullptr;
	}
	void *q = malloc(n);
	if (q == nullptr)
		return nullptr;
	size_t old = malloc_usable_size(p);
	memcpy(q, p, old < n ? old : n);
	wipeAndFree(p, file, line);
	return q;
}

int wipeOpenSslFrees()
{
	return CRYPTO_set_mem_functions(allocate, reallocate, wipeAndFree) == 1 ? 0 : -1;
}
