#include "keyder.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

// DER, as much as an RSAPrivateKey needs: a length, and a non-negative
// INTEGER. WRITE null only counts.
static size_t derLength(unsigned char *write, size_t n)
{
	unsigned char bytes[sizeof n];
	size_t count = 0;
	for (size_t v = n; v != 0; v >>= 8)
		bytes[count++] = (unsigned char)v;
	if (n < 0x80) {
		if (write)
			write[0] = (unsigned char)n;
		return 1;
	}
	if (write) {
		write[0] = (unsigned char)(0x80 | count);
		for (size_t i = 0; i < count; i++)
			write[1 + i] = bytes[count - 1 - i];
	}
	return 1 + count;
}

static size_t derInteger(unsigned char *write, const BIGNUM *b)
{
	// A leading zero byte keeps a high first bit from reading as a sign;
	// zero itself is one zero byte.
	size_t n = (size_t)BN_num_bytes(b);
	size_t body = n + (BN_num_bits(b) % 8 == 0 ? 1 : 0);
	size_t head = 1 + derLength(nullptr, body);
	if (write) {
		write[0] = 0x02;
		derLength(write + 1, body);
		write[head] = 0;
		BN_bn2bin(b, write + head + body - n);
	}
	return head + body;
}

unsigned char *derRsaPrivateKey(const BIGNUM *const *fields, size_t count, size_t *len)
{
	size_t body = 0;
	for (size_t i = 0; i < count; i++)
		body += derInteger(nullptr, fields[i]);
	*len = 1 + derLength(nullptr, body) + body;
	unsigned char *der = static_cast<unsigned char *>(OPENSSL_secure_malloc(*len));
	if (der == nullptr)
		return nullptr;
	der[0] = 0x30;
	size_t at = 1 + derLength(der + 1, body);
	for (size_t i = 0; i < count; i++)
		at += derInteger(der + at, fields[i]);
	return der;
}
