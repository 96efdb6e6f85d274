// A key's attribute list and the OpenSSL key it stands for, both ways:
// kvadm key-import takes keys apart into lists, and the consistency checks
// of key-import and verify run on the key built back from the list, so
// that they prove what is stored rather than what was read.
#ifndef KVADM_KEYPARTS_H
#define KVADM_KEYPARTS_H

#include <stdint.h>

#include <string>

#include <libnvpair.h>
#include <openssl/types.h>

// The list of PKEY, an RSA or EC key, as a key of TYPE (KV_TYPE_PRIVATE_KEY,
// KV_TYPE_PUBLIC_KEY or KV_TYPE_CERTIFICATE with CERT, whose DER becomes
// its value) labelled LABEL. 0, EINVAL for an EC key on an unnamed curve
// or parts missing, or another errno value.
int keyToList(EVP_PKEY *pkey, uint32_t type, const char *label, X509 *cert, nvlist_t **out);

// The private key that the list L stands for ("key_type" "rsa" or "ec"
// and its attributes). 0, or 1 with *WHY saying what is missing or wrong.
// The caller frees *OUT (EVP_PKEY_free() wipes the private parts).
int keyFromList(nvlist_t *l, EVP_PKEY **out, std::string *why);

// The size in bits of a key from its public attributes; 0 when unknown.
int keyBits(nvlist_t *attrs);

#endif
