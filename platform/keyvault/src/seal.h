// AES-256-GCM sealing of one record under a user's record key. The
// associated data names the record (its id and owner), so a record copied
// onto another row, or any altered byte, fails to open.
#ifndef KV_SEAL_H
#define KV_SEAL_H

#include <stddef.h>

#include "kdf.h"

// A heap buffer that may hold secrets: kvBufFree wipes it first.
struct kvBuf {
	unsigned char *p;
	size_t n;
};

int kvBufAlloc(kvBuf *b, size_t n); // 0 or ENOMEM; zero-filled
void kvBufFree(kvBuf *b);          // wipes, frees, empties; safe on an empty one

// OUT receives version byte, nonce, ciphertext and tag. 0, ENOMEM or EIO.
int kvSeal(const unsigned char *key, const unsigned char *aad, size_t aadLen,
    const unsigned char *plain, size_t plainLen, kvBuf *out);
// 0 with the plaintext in OUT, EBADMSG for a record that does not open
// under KEY and AAD, ENOMEM or EIO.
int kvUnseal(const unsigned char *key, const unsigned char *aad, size_t aadLen,
    const unsigned char *sealed, size_t sealedLen, kvBuf *out);

#endif
