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

// Opens many records under one key, as a walk over a user's keys does:
// the cipher is looked up and the key schedule made once, and each record
// then sets only its nonce. Its plaintext goes to a scratch buffer that
// the opener keeps and wipes.
struct kvOpener {
	void *ctx;          // the cipher context, holding the key schedule
	unsigned char *buf; // scratch for the plaintext
	size_t cap;         // its size
	size_t used;        // how much of it the last plaintext takes
};
// A piece of associated data; the pieces are authenticated as one string.
struct kvSpan {
	const void *p;
	size_t n;
};
// 0, ENOMEM or EIO. An opener that failed needs no kvOpenerFree.
int kvOpenerInit(kvOpener *o, const unsigned char *key);
// Wipes the key schedule and the scratch buffer; safe on a zeroed opener.
void kvOpenerFree(kvOpener *o);
// As kvUnseal, the plaintext in *PLAIN and *PLAINLEN (the opener's
// scratch, wiped by the next call or by kvOpenerFree).
int kvOpenerUnseal(kvOpener *o, const kvSpan *aad, size_t naad, const unsigned char *sealed,
    size_t sealedLen, const unsigned char **plain, size_t *plainLen);
// Wipes the plaintext of the last call.
void kvOpenerWipe(kvOpener *o);

#endif
