#include "chainblob.h"

#include <errno.h>
#include <string.h>

namespace {

/* Deeper than any certificate nests; bounds the recursion. */
const int maxDepth = 64;

struct Element {
	unsigned char tagClassAndForm; /* the first byte without the tag number */
	uint32_t tag;
	const unsigned char *content;
	size_t len;
};

/* Reads one element at p, within n bytes: 0 with *e and *used set, or -1. */
int readElement(const unsigned char *p, size_t n, Element *e, size_t *used)
{
	size_t i = 0;
	if (n < 2)
		return -1;
	e->tagClassAndForm = p[0] & 0xe0;
	e->tag = p[0] & 0x1f;
	i = 1;
	if (e->tag == 0x1f) {
		/* High tag number: base 128, no leading zero group, >= 31. */
		if (p[i] == 0x80)
			return -1;
		uint32_t t = 0;
		for (;;) {
			if (i >= n || t > (UINT32_MAX >> 7))
				return -1;
			t = (t << 7) | (p[i] & 0x7f);
			if (!(p[i++] & 0x80))
				break;
		}
		if (t < 0x1f)
			return -1;
		e->tag = t;
	}
	if (i >= n)
		return -1;
	size_t len = p[i++];
	if (len & 0x80) {
		size_t octets = len & 0x7f;
		/* 0x80 is the indefinite form, which DER forbids. */
		if (octets == 0 || octets > sizeof(uint32_t) || octets > n - i || p[i] == 0)
			return -1;
		len = 0;
		for (size_t k = 0; k < octets; k++)
			len = (len << 8) | p[i++];
		if (len < 0x80) /* the short form would do */
			return -1;
	}
	if (len > n - i)
		return -1;
	e->content = p + i;
	e->len = len;
	*used = i + len;
	return 0;
}

/* Every element in [p, p + n) whole, and so on inside the constructed ones. */
int wholeElements(const unsigned char *p, size_t n, int depth)
{
	if (depth > maxDepth)
		return -1;
	while (n > 0) {
		Element e;
		size_t used;
		if (readElement(p, n, &e, &used) != 0)
			return -1;
		if ((e.tagClassAndForm & 0x20) && wholeElements(e.content, e.len, depth + 1) != 0)
			return -1;
		p += used;
		n -= used;
	}
	return 0;
}

bool isUniversal(const Element &e, uint32_t tag, bool constructed)
{
	return e.tagClassAndForm == (constructed ? 0x20 : 0x00) && e.tag == tag;
}

} // namespace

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

int checkCertificateFraming(const unsigned char *der, size_t len)
{
	const uint32_t sequence = 0x10, bitString = 0x03;
	Element cert;
	size_t used;
	if (readElement(der, len, &cert, &used) != 0 || used != len || !isUniversal(cert, sequence, true))
		return EINVAL;
	/* tbsCertificate, signatureAlgorithm, signatureValue. */
	const unsigned char *p = cert.content;
	size_t n = cert.len;
	const struct {
		uint32_t tag;
		bool constructed;
	} parts[] = {{sequence, true}, {sequence, true}, {bitString, false}};
	for (const auto &part : parts) {
		Element e;
		if (readElement(p, n, &e, &used) != 0 || !isUniversal(e, part.tag, part.constructed))
			return EINVAL;
		if (part.constructed && wholeElements(e.content, e.len, 1) != 0)
			return EINVAL;
		p += used;
		n -= used;
	}
	return n == 0 ? 0 : EINVAL;
}
