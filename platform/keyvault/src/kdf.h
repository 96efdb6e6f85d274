// Password derivation: one slow, salted derivation per login gives the
// password verifier kept in the store and the key that seals the user's
// key records. The parameters travel with each user, as text.
#ifndef KV_KDF_H
#define KV_KDF_H

#include <stddef.h>
#include <stdint.h>

#define KV_SALT_LEN 16
#define KV_KEY_LEN 32
#define KV_KDF_TEXT_MAX 64

enum { KV_KDF_SCRYPT = 1, KV_KDF_PBKDF2 = 2 };

struct kvKdf {
	int alg;
	uint64_t n;    // scrypt: cost, a power of two
	uint32_t r;    // scrypt: block size
	uint32_t p;    // scrypt: parallelism
	uint32_t iter; // PBKDF2-HMAC-SHA256: iterations
};

// "scrypt", "scrypt:N:R:P", "pbkdf2" or "pbkdf2:ITER"; the bare names give
// the production defaults. 0, or EINVAL for text out of form or range.
int kvKdfParse(const char *text, kvKdf *out);
// The canonical text of K, in a buffer of KV_KDF_TEXT_MAX bytes.
void kvKdfFormat(const kvKdf *k, char *buf);
// What a new user gets when nothing else is asked for.
void kvKdfDefault(kvKdf *out);

// Derives the verifier and the record key from the password. 0, ENOMEM or
// EIO. Both outputs are KV_KEY_LEN bytes; the caller wipes them.
int kvDerive(const kvKdf *k, const char *password, size_t passwordLen,
    const unsigned char *salt, size_t saltLen, unsigned char *verifier,
    unsigned char *recordKey);

#endif
