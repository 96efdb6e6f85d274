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

// What one login may cost at most: scrypt's N*r*p, PBKDF2's iterations.
// Each is about 1.5 s of one core here, a few times the defaults.
#define KV_KDF_MAX_SCRYPT_WORK (1ull << 22)
#define KV_KDF_MAX_PBKDF2_ITER 5000000u

// "scrypt", "scrypt:N:R:P", "pbkdf2" or "pbkdf2:ITER"; the bare names give
// the production defaults. 0; EINVAL for text out of form, or parameters
// that OpenSSL cannot derive with (N a power of two above 1 and below
// 2^(16*R), R and P at least 1); E2BIG for parameters above the caps.
int kvKdfParse(const char *text, kvKdf *out);
// The canonical text of K, in a buffer of KV_KDF_TEXT_MAX bytes.
void kvKdfFormat(const kvKdf *k, char *buf);
// What a new user gets when nothing else is asked for.
void kvKdfDefault(kvKdf *out);

// Derives the verifier and the record key from the password. 0, ENOMEM,
// EIO, or EINVAL for parameters that kvKdfParse would refuse (nothing is
// derived then). Both outputs are KV_KEY_LEN bytes; the caller wipes them.
int kvDerive(const kvKdf *k, const char *password, size_t passwordLen,
    const unsigned char *salt, size_t saltLen, unsigned char *verifier,
    unsigned char *recordKey);

#endif
