#include "kdf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include <strtonum.h>

// scrypt at N=2^17, r=8, p=1 takes 128 MiB and a few hundred milliseconds:
// the cost recommended for interactive logins, and a login happens once
// per loader run. PBKDF2 gets the iteration count recommended for
// HMAC-SHA256.
static const uint64_t defaultN = 1u << 17;
static const uint32_t defaultR = 8;
static const uint32_t defaultP = 1;
static const uint32_t defaultIter = 600000;

// Bounds keep a damaged or hostile user row from making a login take
// hours or all memory. The work of scrypt grows with N*r*p, that of
// PBKDF2 with its iterations; the caps (kdf.h) cost about 1.5 s on the
// machines this runs on, four to eight times the defaults. Memory,
// 128*r*(N+p+2) bytes, stays under 1 GiB.
static const uint64_t maxMemory = 1ull << 30;

// The decimal field at S, up to the next ':' or the end, within [0, MAX]
// by strtonum's rule (digits alone, nothing else in the field); *END is
// left at the character after it.
static int parseNumber(const char *s, const char **end, uint64_t max, uint64_t *out)
{
	size_t n = strcspn(s, ":");
	std::string field(s, n);
	const char *why = nullptr;
	long long v = strtonum(field.c_str(), 0, (long long)max, &why);
	if (why != nullptr)
		return EINVAL;
	*end = s + n;
	*out = (uint64_t)v;
	return 0;
}

static uint64_t scryptMemory(const kvKdf *k)
{
	return 128ull * k->r * (k->n + k->p + 2);
}

void kvKdfDefault(kvKdf *out)
{
	memset(out, 0, sizeof *out);
	out->alg = KV_KDF_SCRYPT;
	out->n = defaultN;
	out->r = defaultR;
	out->p = defaultP;
}

// Whether scrypt at K can be derived at all, as OpenSSL checks it: N a
// power of two above 1, r and p not 0, and N < 2^(16*r) (so r = 1 takes
// N up to 32768). 0, EINVAL, or E2BIG for more work or memory than the
// caps allow.
static int scryptBounds(const kvKdf *k)
{
	if (k->n < 2 || (k->n & (k->n - 1)) != 0 || k->r == 0 || k->p == 0)
		return EINVAL;
	if (16ull * k->r < 64 && k->n >= (1ull << (16 * k->r)))
		return EINVAL;
	// N <= 2^32 and r <= 2^20: N*r does not overflow; p checked by division.
	uint64_t nr = k->n * k->r;
	if (nr > KV_KDF_MAX_SCRYPT_WORK || k->p > KV_KDF_MAX_SCRYPT_WORK / nr)
		return E2BIG;
	if (scryptMemory(k) > maxMemory)
		return E2BIG;
	return 0;
}

int kvKdfParse(const char *text, kvKdf *out)
{
	kvKdf k;
	memset(&k, 0, sizeof k);
	const char *s = text;
	uint64_t v;
	if (strncmp(s, "scrypt", 6) == 0) {
		s += 6;
		k.alg = KV_KDF_SCRYPT;
		k.n = defaultN;
		k.r = defaultR;
		k.p = defaultP;
		if (*s == ':') {
			if (parseNumber(s + 1, &s, 1ull << 32, &k.n) != 0 || *s != ':')
				return EINVAL;
			if (parseNumber(s + 1, &s, 1u << 20, &v) != 0 || *s != ':')
				return EINVAL;
			k.r = (uint32_t)v;
			if (parseNumber(s + 1, &s, 1u << 20, &v) != 0)
				return EINVAL;
			k.p = (uint32_t)v;
		}
		if (*s != '\0')
			return EINVAL;
		int rc = scryptBounds(&k);
		if (rc != 0)
			return rc;
	} else if (strncmp(s, "pbkdf2", 6) == 0) {
		s += 6;
		k.alg = KV_KDF_PBKDF2;
		k.iter = defaultIter;
		if (*s == ':') {
			if (parseNumber(s + 1, &s, 1ull << 32, &v) != 0 || *s != '\0' || v == 0)
				return EINVAL;
			if (v > KV_KDF_MAX_PBKDF2_ITER)
				return E2BIG;
			k.iter = (uint32_t)v;
		}
		if (*s != '\0')
			return EINVAL;
	} else {
		return EINVAL;
	}
	*out = k;
	return 0;
}

void kvKdfFormat(const kvKdf *k, char *buf)
{
	if (k->alg == KV_KDF_SCRYPT)
		snprintf(buf, KV_KDF_TEXT_MAX, "scrypt:%llu:%u:%u", (unsigned long long)k->n, k->r, k->p);
	else
		snprintf(buf, KV_KDF_TEXT_MAX, "pbkdf2:%u", k->iter);
}

static int expand(const unsigned char *master, const char *purpose, unsigned char *out)
{
	unsigned int len = KV_KEY_LEN;
	if (HMAC(EVP_sha256(), master, KV_KEY_LEN, (const unsigned char *)purpose, strlen(purpose), out,
	        &len) == nullptr)
		return EIO;
	return 0;
}

int kvDerive(const kvKdf *k, const char *password, size_t passwordLen, const unsigned char *salt,
    size_t saltLen, unsigned char *verifier, unsigned char *recordKey)
{
	unsigned char master[KV_KEY_LEN];
	int ok;
	if (passwordLen > 65536 || saltLen > 1024)
		return EINVAL;
	// Whatever the caller parsed or built: nothing above the caps runs.
	if ((k->alg == KV_KDF_SCRYPT && scryptBounds(k) != 0) ||
	    (k->alg == KV_KDF_PBKDF2 && (k->iter == 0 || k->iter > KV_KDF_MAX_PBKDF2_ITER)))
		return EINVAL;
	if (k->alg == KV_KDF_SCRYPT)
		ok = EVP_PBE_scrypt(password, passwordLen, salt, saltLen, k->n, k->r, k->p,
		    scryptMemory(k) + (1u << 20), master, sizeof master);
	else if (k->alg == KV_KDF_PBKDF2)
		ok = PKCS5_PBKDF2_HMAC(password, (int)passwordLen, salt, (int)saltLen, (int)k->iter,
		    EVP_sha256(), sizeof master, master);
	else
		return EINVAL;
	int rc = ok == 1 ? 0 : ENOMEM;
	// Two independent outputs of one derivation: the verifier in the store
	// says nothing about the key that seals the records.
	if (rc == 0)
		rc = expand(master, "keyvault password verifier", verifier);
	if (rc == 0)
		rc = expand(master, "keyvault record sealing key", recordKey);
	OPENSSL_cleanse(master, sizeof master);
	if (rc != 0) {
		OPENSSL_cleanse(verifier, KV_KEY_LEN);
		OPENSSL_cleanse(recordKey, KV_KEY_LEN);
	}
	return rc;
}
