#include "chainblob.h"

#include <errno.h>
#include <string.h>

#include <openssl/x509.h>

int splitChainBlob(const unsigned char *blob, size_t len, std::vector<zelCertSpan> *certs)
{
	certs->clear();
	if (len < 4)
		return EINVAL;
	int32_t count;
	memcpy(&count, blob, sizeof count);
	if (count < 1)
		return EINVAL;
	/* 64-bit sums: a hostile count or length must not wrap around. */
	uint64_t header = 4 * (uint64_t(count) + 1);
	if (header > len)
		return EINVAL;
	uint64_t off = header;
	for (int32_t i = 0; i < count; i++) {
		uint32_t n;
		memcpy(&n, blob + 4 + 4 * size_t(i), sizeof n);
		if (n > len - off)
			return EINVAL;
		off += n;
	}
	if (off != len)
		return EINVAL;
	off = header;
	for (int32_t i = 0; i < count; i++) {
		uint32_t n;
		memcpy(&n, blob + 4 + 4 * size_t(i), sizeof n);
		certs->push_back({blob + off, n});
		off += n;
	}
	return 0;
}

int checkCertificate(const zelCertSpan &cert)
{
	if (cert.len == 0 || cert.len > 0x7fffffff)
		return EINVAL;
	const unsigned char *p = cert.der;
	X509 *x = d2i_X509(nullptr, &p, long(cert.len));
	if (x == nullptr)
		return EINVAL;
	X509_free(x);
	/* Trailing bytes inside one length would pass d2i: refuse them too. */
	return p == cert.der + cert.len ? 0 : EINVAL;
}
