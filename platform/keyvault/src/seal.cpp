#include "seal.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

static const unsigned char sealVersion = 1;
static const size_t nonceLen = 12;
static const size_t tagLen = 16;
static const size_t overhead = 1 + nonceLen + tagLen;

int kvBufAlloc(kvBuf *b, size_t n)
{
	b->p = static_cast<unsigned char *>(calloc(1, n ? n : 1));
	b->n = b->p ? n : 0;
	return b->p ? 0 : ENOMEM;
}

void kvBufFree(kvBuf *b)
{
	if (b->p != nullptr) {
		OPENSSL_cleanse(b->p, b->n);
		free(b->p);
	}
	b->p = nullptr;
	b->n = 0;
}

int kvSeal(const unsigned char *key, const unsigned char *aad, size_t aadLen,
    const unsigned char *plain, size_t plainLen, kvBuf *out)
{
	if (plainLen > INT_MAX - overhead || aadLen > INT_MAX)
		return EINVAL;
	if (kvBufAlloc(out, plainLen + overhead) != 0)
		return ENOMEM;
	unsigned char *nonce = out->p + 1;
	unsigned char *ct = nonce + nonceLen;
	unsigned char *tag = ct + plainLen;
	out->p[0] = sealVersion;
	int rc = EIO;
	int len = 0;
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	if (ctx != nullptr && RAND_bytes(nonce, nonceLen) == 1 &&
	    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
	    EVP_EncryptUpdate(ctx, nullptr, &len, aad, (int)aadLen) == 1 &&
	    EVP_EncryptUpdate(ctx, ct, &len, plain, (int)plainLen) == 1 &&
	    EVP_EncryptFinal_ex(ctx, ct + len, &len) == 1 &&
	    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagLen, tag) == 1)
		rc = 0;
	EVP_CIPHER_CTX_free(ctx);
	if (rc != 0)
		kvBufFree(out);
	return rc;
}

int kvUnseal(const unsigned char *key, const unsigned char *aad, size_t aadLen,
    const unsigned char *sealed, size_t sealedLen, kvBuf *out)
{
	out->p = nullptr;
	out->n = 0;
	if (sealedLen < overhead || sealed[0] != sealVersion || sealedLen > INT_MAX || aadLen > INT_MAX)
		return EBADMSG;
	const unsigned char *nonce = sealed + 1;
	const unsigned char *ct = nonce + nonceLen;
	size_t ctLen = sealedLen - overhead;
	const unsigned char *tag = ct + ctLen;
	if (kvBufAlloc(out, ctLen) != 0)
		return ENOMEM;
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	if (ctx == nullptr) {
		kvBufFree(out);
		return ENOMEM;
	}
	int rc = EIO;
	int len = 0;
	if (EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
	    EVP_DecryptUpdate(ctx, nullptr, &len, aad, (int)aadLen) == 1 &&
	    EVP_DecryptUpdate(ctx, out->p, &len, ct, (int)ctLen) == 1 &&
	    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagLen,
	        const_cast<unsigned char *>(tag)) == 1)
		rc = EVP_DecryptFinal_ex(ctx, out->p + len, &len) == 1 ? 0 : EBADMSG;
	EVP_CIPHER_CTX_free(ctx);
	if (rc != 0)
		kvBufFree(out);
	return rc;
}
