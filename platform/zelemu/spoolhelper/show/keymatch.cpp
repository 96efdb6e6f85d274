#include "keymatch.h"

#include <openssl/err.h>

#include <keyconv.h>

#include "rsapair.h"

int keyBelongsToCertificate(nvlist_t *key, X509 *cert, EVP_PKEY **out, std::string *why)
{
	why->clear();
	if (out != nullptr)
		*out = nullptr;
	EVP_PKEY *pkey = nullptr;
	if (keyFromList(key, &pkey, why) != 0)
		return 0;
	/* An EC key's pairwise check is one scalar multiplication; an RSA
	 * key's is the primality of its primes, which rsapair.h replaces. */
	int unsound = EVP_PKEY_is_a(pkey, "RSA") ? checkRsaPair(pkey, why) : checkPrivateKey(pkey, why);
	if (unsound != 0) {
		EVP_PKEY_free(pkey);
		return 0;
	}
	EVP_PKEY *pub = X509_get0_pubkey(cert);
	int same = pub != nullptr && EVP_PKEY_eq(pkey, pub) == 1;
	if (pub == nullptr)
		*why = "the certificate's public key cannot be read";
	ERR_clear_error();
	if (same && out != nullptr)
		*out = pkey;
	else
		EVP_PKEY_free(pkey);
	return same;
}

int keyMatchesCertificate(nvlist_t *key, const unsigned char *der, size_t len, std::string *why)
{
	const unsigned char *p = der;
	X509 *x = d2i_X509(nullptr, &p, long(len));
	// d2i_X509() moves p past what it parsed, so trailing bytes leave p short of the end and are
	// refused.
	if (x == nullptr || p != der + len) {
		X509_free(x);
		*why = "the certificate cannot be read";
		ERR_clear_error();
		return 0;
	}
	int same = keyBelongsToCertificate(key, x, nullptr, why);
	X509_free(x);
	return same;
}
