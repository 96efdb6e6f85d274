/*
 * Seals a plaintext into one self-contained buffer with AES-256-GCM and opens such buffers again.
 * kvSeal is a single call, while opening goes through a kvOpener: kvOpenerInit sets the key once,
 * and kvOpenerUnseal then takes record after record, leaving each plaintext in the opener's
 * scratch until the next call wipes it. kvUnseal wraps that sequence for one record and copies the
 * result out. The associated data is authenticated but not stored, so the caller must supply the
 * same bytes again to open.
 */
#include "seal.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

static const unsigned char sealVersion = 1;
static const size_t nonceLen = 12;
static const size_t tagLen = 16;
// Layout: version at 0, nonce at 1 to 12, ciphertext from 13, then the tag. A 5-byte plaintext
// thus seals to 5 + 29 = 34 bytes, with its tag at 18 to 33.
static const size_t overhead = 1 + nonceLen + tagLen;

int kvBufAlloc(kvBuf *b, size_t n)
{
	// At least one byte is requested, so a null p means failure even when n is 0.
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
	// EVP lengths are int. Leaving room for the overhead also keeps the sealed size within the
	// limit that kvOpenerUnseal accepts.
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
	// The order matters: a fresh nonce, then the associated data (null output), then the
	// plaintext; the tag can be read only after the final call.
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

// Looked up once per opener: the cipher by name costs a provider lookup
// that an implicitly fetched cipher (EVP_aes_256_gcm) would repeat on
// every initialisation.
static EVP_CIPHER *fetchCipher()
{
	return EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
}

int kvOpenerInit(kvOpener *o, const unsigned char *key)
{
	o->ctx = nullptr;
	o->buf = nullptr;
	o->cap = o->used = 0;
	EVP_CIPHER *cipher = fetchCipher();
	EVP_CIPHER_CTX *ctx = cipher != nullptr ? EVP_CIPHER_CTX_new() : nullptr;
	int rc = ctx == nullptr ? ENOMEM : 0;
	// Key without nonce: kvOpenerUnseal supplies a nonce for each record.
	if (rc == 0 && EVP_DecryptInit_ex2(ctx, cipher, key, nullptr, nullptr) != 1)
		rc = EIO;
	EVP_CIPHER_free(cipher); // the context holds its own reference
	if (rc != 0) {
		EVP_CIPHER_CTX_free(ctx);
		return rc;
	}
	o->ctx = ctx;
	return 0;
}

void kvOpenerWipe(kvOpener *o)
{
	// explicit_bzero, not OPENSSL_cleanse: as sure to stay, and a memset's
	// speed on the walk's every record.
	if (o->buf != nullptr && o->used > 0)
		explicit_bzero(o->buf, o->used);
	o->used = 0;
}

void kvOpenerFree(kvOpener *o)
{
	kvOpenerWipe(o);
	free(o->buf);
	// Freeing the context wipes the key schedule it holds.
	EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX *>(o->ctx));
	o->ctx = nullptr;
	o->buf = nullptr;
	o->cap = 0;
}

// Room for N bytes of plaintext: the old scratch is wiped before it goes.
static int reserve(kvOpener *o, size_t n)
{
	if (n <= o->cap && o->buf != nullptr)
		return 0;
	size_t cap = n < 4096 ? 4096 : n;
	unsigned char *p = static_cast<unsigned char *>(malloc(cap));
	if (p == nullptr)
		return ENOMEM;
	free(o->buf); // wiped: kvOpenerWipe ran first
	o->buf = p;
	o->cap = cap;
	return 0;
}

int kvOpenerUnseal(kvOpener *o, const kvSpan *aad, size_t naad, const unsigned char *sealed,
    size_t sealedLen, const unsigned char **plain, size_t *plainLen)
{
	*plain = nullptr;
	*plainLen = 0;
	// Runs before any check, so the previous plaintext is gone even if this call fails; reserve
	// relies on it too.
	kvOpenerWipe(o);
	if (o->ctx == nullptr)
		return EINVAL;
	if (sealed == nullptr || sealedLen < overhead || sealed[0] != sealVersion || sealedLen > INT_MAX)
		return EBADMSG;
	const unsigned char *nonce = sealed + 1;
	const unsigned char *ct = nonce + nonceLen;
	size_t ctLen = sealedLen - overhead;
	const unsigned char *tag = ct + ctLen;
	if (reserve(o, ctLen) != 0)
		return ENOMEM;
	EVP_CIPHER_CTX *ctx = static_cast<EVP_CIPHER_CTX *>(o->ctx);
	int len = 0, rc = 0;
	// Null cipher and key keep those set by kvOpenerInit.
	if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr) != 1)
		rc = EIO;
	// Only the concatenation counts: pieces "ab" and "c" match a record sealed with "abc".
	for (size_t i = 0; rc == 0 && i < naad; i++)
		if (aad[i].n > INT_MAX || (aad[i].n > 0 &&
		        EVP_DecryptUpdate(ctx, nullptr, &len, static_cast<const unsigned char *>(aad[i].p),
		            (int)aad[i].n) != 1))
			rc = EIO;
	int outLen = 0;
	// The tag as a parameter, not through the control call, which
	// translates itself into the same parameter on every record.
	OSSL_PARAM tagParam[] = {
	    OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, const_cast<unsigned char *>(tag), tagLen),
	    OSSL_PARAM_construct_end()};
	if (rc == 0 && (EVP_DecryptUpdate(ctx, o->buf, &outLen, ct, (int)ctLen) != 1 ||
	                   EVP_CIPHER_CTX_set_params(ctx, tagParam) != 1))
		rc = EIO;
	// Set before the tag is checked, so that the wipe on failure covers plaintext that was
	// decrypted but never authenticated.
	o->used = ctLen;
	// The tag is verified here, hence EBADMSG rather than EIO.
	if (rc == 0 && EVP_DecryptFinal_ex(ctx, o->buf + outLen, &len) != 1)
		rc = EBADMSG;
	if (rc != 0) {
		kvOpenerWipe(o);
		return rc;
	}
	*plain = o->buf;
	*plainLen = ctLen;
	return 0;
}

int kvUnseal(const unsigned char *key, const unsigned char *aad, size_t aadLen,
    const unsigned char *sealed, size_t sealedLen, kvBuf *out)
{
	out->p = nullptr;
	out->n = 0;
	kvOpener o;
	int rc = kvOpenerInit(&o, key);
	if (rc != 0)
		return rc;
	kvSpan span = {aad, aadLen};
	const unsigned char *plain = nullptr;
	size_t plainLen = 0;
	rc = kvOpenerUnseal(&o, &span, 1, sealed, sealedLen, &plain, &plainLen);
	// The copy must precede kvOpenerFree, which wipes the scratch that plain points into. The
	// caller releases out with kvBufFree.
	if (rc == 0 && (rc = kvBufAlloc(out, plainLen)) == 0 && plainLen > 0)
		memcpy(out->p, plain, plainLen);
	kvOpenerFree(&o);
	return rc;
}
