// nvlist_size, nvlist_pack and nvlist_unpack: the checks every caller gets,
// then the encoder or decoder of the stream's encoding.
#include "nvpair_impl.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

using namespace nvimpl;

// Measures a list, writes it as a byte stream into the caller's buffer or a fresh one, and
// rebuilds a list from such bytes. nvlist_size and nvlist_pack both go through streamSize, so they
// refuse the same encodings and the same totals above INT32_MAX. The first byte of a stream names
// its encoding, which is how nvlist_unpack picks a decoder without being told.
static int streamSize(nvlist_t *nvl, int encoding, uint64_t *size)
{
	if (nvl == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	if (encoding == NV_ENCODE_NATIVE)
		*size = nativeSize(nvl);
	else if (encoding == NV_ENCODE_XDR)
		*size = xdrSize(nvl);
	else
		return ENOTSUP;
	return *size > INT32_MAX ? EINVAL : 0;
}

extern "C" {

int nvlist_size(nvlist_t *nvl, size_t *size, int encoding)
{
	if (size == nullptr)
		return EINVAL;
	uint64_t s;
	int rc = streamSize(nvl, encoding, &s);
	if (rc == 0)
		*size = size_t(s);
	return rc;
}

int nvlist_pack(nvlist_t *nvl, char **bufp, size_t *buflen, int encoding, int)
{
	if (nvl == nullptr || bufp == nullptr || buflen == nullptr)
		return EINVAL;
	uint64_t size;
	int rc = streamSize(nvl, encoding, &size);
	if (rc != 0)
		return rc;
	unsigned char *buf = reinterpret_cast<unsigned char *>(*bufp);
	if (buf != nullptr) {
		// A length under 4 is EINVAL, but 4 or more and still too short is EFAULT: for a 40-byte
		// stream, 3 gives the first and 39 the second.
		if (*buflen < 4)
			return EINVAL;
		if (*buflen < size)
			return EFAULT;
		if (encoding == NV_ENCODE_XDR && reinterpret_cast<uintptr_t>(buf) % 4 != 0)
			return EFAULT;
	}
	if (depthBelow(nvl) > kMaxDepth)
		return EFAULT;
	bool own = buf == nullptr;
	if (own) {
		buf = static_cast<unsigned char *>(calloc(1, size_t(size)));
		if (buf == nullptr)
			return ENOMEM;
	}
	if (encoding == NV_ENCODE_NATIVE)
		nativeEncode(nvl, buf);
	else
		xdrEncode(nvl, buf, size_t(size));
	// A caller's own buffer keeps its *buflen as passed, even when the stream is shorter.
	if (own) {
		*bufp = reinterpret_cast<char *>(buf);
		*buflen = size_t(size);
	}
	return 0;
}

int nvlist_unpack(char *buf, size_t buflen, nvlist_t **nvlp, int)
{
	if (nvlp == nullptr || buf == nullptr || buflen < 4)
		return EINVAL;
	const unsigned char *in = reinterpret_cast<const unsigned char *>(buf);
	if (in[0] != NV_ENCODE_NATIVE && in[0] != NV_ENCODE_XDR)
		return ENOTSUP;
	nvlist_t *nvl;
	int rc = newList(&nvl, 0);
	if (rc != 0)
		return rc;
	if (in[0] == NV_ENCODE_NATIVE)
		rc = nativeDecode(in, buflen, nvl);
	else
		rc = xdrDecode(in, buflen, nvl);
	if (rc != 0) {
		// The XDR decoder appends a pair before reading its fixed-size value or children, so a
		// failure can leave a partly filled list here; *nvlp stays unwritten.
		nvlist_free(nvl);
		return rc;
	}
	*nvlp = nvl;
	return 0;
}

} // extern "C"
