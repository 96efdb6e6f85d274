/*
 * The DER of an RSAPrivateKey, for keyFromList() (keyconv.h) alone: the
 * key is built by OpenSSL's decoder from it, which keeps the private
 * parts in the secure heap, where building the key from parameters would
 * copy them into the plain heap.
 */
#ifndef KEYDER_H
#define KEYDER_H

#include <stddef.h>

#include <openssl/types.h>

/*
 * The SEQUENCE of the COUNT non-negative INTEGERs FIELDS (version first),
 * in a buffer of *LEN bytes from OpenSSL's secure heap, which the caller
 * frees with OPENSSL_secure_clear_free(); null when there is no memory.
 */
unsigned char *derRsaPrivateKey(const BIGNUM *const *fields, size_t count, size_t *len);

#endif
