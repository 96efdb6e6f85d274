/*
 * Whether a private key, as the key store lists its attributes, belongs
 * to a certificate. The key is made from the list with OpenSSL, checked
 * for consistency (its private and public parts agree) and compared with
 * the certificate's public key.
 *
 * RSA lists carry "modulus", "public_exponent", "private_exponent",
 * "prime_1" and "prime_2", and "exponent_1", "exponent_2" and
 * "coefficient" where the key has them; EC lists "ec_params" (a named
 * curve), "ec_point" and "value".
 */
#ifndef ZELEMU_KEYMATCH_H
#define ZELEMU_KEYMATCH_H

#include <stddef.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <libnvpair.h>

/* The key of a list, or null with *why naming what the list lacks or what
 * does not make a key. The caller frees it with EVP_PKEY_free(), which
 * wipes its private parts. */
EVP_PKEY *keyFromList(nvlist_t *key, const char **why);

/* 1 when KEY is consistent and holds the certificate's public key; 0 when
 * not, with *why naming the reason when there is more to say than "a
 * different key". */
int keyBelongsToCertificate(EVP_PKEY *key, X509 *cert, const char **why);

/* Both, for a key list and a certificate's DER encoding. */
int keyMatchesCertificate(nvlist_t *key, const unsigned char *der, size_t len, const char **why);

#endif
