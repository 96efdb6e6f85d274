/*
 * A key's attribute list and the OpenSSL key it stands for, both ways, in
 * one place: kvadm key-import takes keys apart into lists, and whatever
 * judges a stored key (key-import before it stores one, kvadm verify,
 * zelemu show and serve) builds it back from the list with the same rules
 * and checks, so that all of them prove what is stored, not what was read,
 * and say the same of the same fault.
 *
 * An RSA list holds "modulus", "public_exponent", "private_exponent",
 * "prime_1" and "prime_2", and "exponent_1", "exponent_2" and
 * "coefficient" all three or none; an EC list "ec_params" (a named
 * curve), "ec_point" and "value". Each is a non-empty uint8 array.
 */
#ifndef KEYCONV_H
#define KEYCONV_H

#include <stdint.h>

#include <string>

#include <libnvpair.h>
#include <openssl/types.h>

// OpenSSL's secure heap, for the private parts of the keys that
// keyFromList() builds and that OpenSSL's decoders read: pages left out of
// every core file and, where the memory lock limit allows, locked out of
// swap. Call it once at start-up, after any CRYPTO_set_mem_functions()
// and before a key is read. A heap that cannot be mapped is no fault:
// OpenSSL then keeps those parts in its plain heap, which the process's
// own guards (no core, not dumpable) still cover. KEY_SECURE_HEAP_SIZE
// holds a handful of RSA-4096 and EC keys with the room that building one
// takes: an RSA-4096 key holds 1792 bytes of it, building one from its
// list some 8 KiB more for a moment, OpenSSL's random generators 768.
#define KEY_SECURE_HEAP_SIZE (64 * 1024)
void keySecureHeap(void);

// The list of PKEY, an RSA or EC key, as a key of TYPE (KV_TYPE_PRIVATE_KEY,
// KV_TYPE_PUBLIC_KEY or KV_TYPE_CERTIFICATE with CERT, whose DER becomes
// its value) labelled LABEL. 0, EINVAL for an EC key on an unnamed curve
// or parts missing, or another errno value.
int keyToList(EVP_PKEY *pkey, uint32_t type, const char *label, X509 *cert, nvlist_t **out);

// The private key that the list L stands for. 0, or -1 with *WHY saying in
// one phrase what is missing or wrong ("the key has no prime_2"). The
// caller frees *OUT (EVP_PKEY_free() wipes the private parts).
int keyFromList(nvlist_t *l, EVP_PKEY **out, std::string *why);

// OpenSSL's consistency check of a private key, once; a key that fails it
// is checked part by part, so that the failure names what is at fault: the
// public part, the private part, or the two together. 0 when it passes;
// else -1 with *WHY in one phrase ("the key's private part does not match
// its public part"). Judge a stored key by both calls: a key that builds
// may still be unsound.
int checkPrivateKey(EVP_PKEY *pkey, std::string *why);

// The size in bits of a key from its public attributes; 0 when unknown.
int keyBits(nvlist_t *attrs);

#endif
