// libFuzzer target: the driver's judgement of a chain blob while its caller
// waits (count, lengths, each certificate's DER framing). What it splits must
// be the blob again, piece by piece, and the driver must take exactly the
// blobs whose every certificate is framed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "chainblob.h"
#include "device.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An exact-size heap copy, so that any read past the end is caught.
	unsigned char *blob = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
	if (size > 0)
		memcpy(blob, data, size);

	std::vector<zelCertSpan> certs;
	int split = splitChainBlob(blob, size, &certs);
	if (split == 0) {
		check(!certs.empty());
		int32_t count;
		memcpy(&count, blob, 4);
		check(size_t(count) == certs.size());
		size_t off = 4 * (certs.size() + 1);
		for (size_t i = 0; i < certs.size(); i++) {
			uint32_t n;
			memcpy(&n, blob + 4 + 4 * i, 4);
			check(certs[i].der == blob + off && certs[i].len == n);
			off += n;
		}
		check(off == size);
	} else {
		check(certs.empty());
	}

	bool framed = split == 0;
	for (const zelCertSpan &c : certs) {
		framed = framed && checkCertificateFraming(c.der, c.len) == 0;
	}
	zelTaken taken = {-1};
	int err = deviceTake(16, blob, size, &taken);
	check((err == 0) == framed);
	check(err != 0 || taken.certs == int(certs.size()));
	free(blob);
	return 0;
}
