/*
 * Whether a private key, as the key store lists its attributes, belongs
 * to a certificate: the same public key, compared with OpenSSL. RSA keys
 * carry "modulus" and "public_exponent", EC keys "ec_params" and
 * "ec_point".
 */
#ifndef ZELEMU_KEYMATCH_H
#define ZELEMU_KEYMATCH_H

#include <stddef.h>

#include <libnvpair.h>

/* 1 when it does, 0 when it does not or the two cannot be compared; *why
 * then names the reason when there is more to say than "different key". */
int keyMatchesCertificate(nvlist_t *key, const unsigned char *der, size_t len, const char **why);

#endif
