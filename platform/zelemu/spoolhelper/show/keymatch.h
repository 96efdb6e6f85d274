/*
 * Whether a private key, as the key store lists its attributes, belongs
 * to a certificate: the key is built from the list by keyconv (the same
 * rules and words as kvadm's) and checked, an EC key by keyconv, an RSA key
 * by rsapair.h, in the same words; then compared with the certificate's
 * public key.
 */
#ifndef ZELEMU_KEYMATCH_H
#define ZELEMU_KEYMATCH_H

#include <stddef.h>

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <libnvpair.h>

/* 1 when KEY makes a sound key that holds CERT's public key, with the key
 * in *OUT when OUT is not null (the caller frees it with EVP_PKEY_free(),
 * which wipes its private parts); 0 when not, with *WHY naming the reason
 * when there is more to say than "a different key". */
int keyBelongsToCertificate(nvlist_t *key, X509 *cert, EVP_PKEY **out, std::string *why);

/* The same for a certificate's DER encoding. */
int keyMatchesCertificate(nvlist_t *key, const unsigned char *der, size_t len, std::string *why);

#endif
