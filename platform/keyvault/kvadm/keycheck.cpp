/*
 * Runs OpenSSL's checks on a key from a table, in order, and stops at the first that fails,
 * turning its name and the reason from the error queue into the failure text.
 */
#include "keycheck.h"

#include <openssl/err.h>
#include <openssl/evp.h>

int checkPrivateKey(EVP_PKEY *pkey, std::string *failure)
{
	static const struct {
		const char *name;
		int (*run)(EVP_PKEY_CTX *);
	} checks[] = {
	    {"the public key check", EVP_PKEY_public_check},
	    {"the private key check", EVP_PKEY_private_check},
	    {"the pairwise check", EVP_PKEY_pairwise_check},
	    {"the key check", EVP_PKEY_check},
	};
	EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
	if (ctx == nullptr) {
		*failure = "no checks for this kind of key";
		return 1;
	}
	int rc = 0;
	// Left-over errors go first, since the reason is taken from the oldest entry in the queue.
	ERR_clear_error();
	for (const auto &c : checks) {
		// Only 1 passes: an unsupported check returns a negative value.
		if (c.run(ctx) == 1)
			continue;
		// The first error is the cause; later ones follow from it.
		const char *reason = ERR_reason_error_string(ERR_peek_error());
		*failure = std::string(c.name) + (reason ? std::string(": ") + reason : "");
		rc = 1;
		break;
	}
	ERR_clear_error();
	EVP_PKEY_CTX_free(ctx);
	return rc;
}
