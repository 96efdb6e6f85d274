#include "keyconv.h"

#include <openssl/err.h>
#include <openssl/evp.h>

// The whole check once: EVP_PKEY_check is the pairwise check, and the
// pairwise check judges the public part, the private part and the pair,
// so a key that passes it passes the other two. Only a key that fails is
// judged half by half, so that its message names the half at fault.
int checkPrivateKey(EVP_PKEY *pkey, std::string *why)
{
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
	why->clear();
	if (ctx == nullptr) {
		*why = "the key cannot be checked";
		ERR_clear_error();
		return -1;
	}
	if (EVP_PKEY_pairwise_check(ctx) != 1) {
		if (EVP_PKEY_public_check(ctx) != 1)
			*why = "the key's public part is not valid";
		else if (EVP_PKEY_private_check(ctx) != 1)
			*why = "the key's private part is not valid";
		else
			*why = "the key's private part does not match its public part";
	}
	EVP_PKEY_CTX_free(ctx);
	ERR_clear_error();
	return why->empty() ? 0 : -1;
}
