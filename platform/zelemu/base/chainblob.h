/*
 * The chain blob of a certificate-chain item: a signed 32-bit count N, N
 * unsigned 32-bit lengths, then the N DER certificates back to back, all in
 * host byte order, nothing before, between or after.
 */
#ifndef ZELEMU_CHAINBLOB_H
#define ZELEMU_CHAINBLOB_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct zelCertSpan {
	const unsigned char *der; /* points into the blob */
	size_t len;
};

/*
 * Splits a blob into its certificates' encodings without looking inside
 * them: 0, or EINVAL when the count is below 1 or the count, the lengths
 * and the size of the blob do not add up exactly.
 */
int splitChainBlob(const unsigned char *blob, size_t len, std::vector<zelCertSpan> *certs);

/*
 * 0 when the bytes are framed as one DER certificate, else EINVAL: a
 * SEQUENCE filling them exactly, holding two SEQUENCEs and a BIT STRING
 * and nothing else, and every constructed element inside, at any depth,
 * made of whole elements. Each element has a definite length in its
 * shortest form and a tag number in its shortest form. What the elements
 * say is not looked at: this is the check the driver can afford while the
 * caller waits.
 */
int checkCertificateFraming(const unsigned char *der, size_t len);

#endif
