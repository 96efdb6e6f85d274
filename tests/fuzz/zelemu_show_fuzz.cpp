// libFuzzer target: zelemu show on one spool item. The first byte picks the
// item's type (a chain, a key, another), the rest is the file's contents.
// Whatever the bytes, show prints the item or refuses it, nothing else; a
// key list that unpacks is also compared with a real certificate, as show's
// verdict does.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libnvpair.h>

#include <string>

#include "keymatch.h"
#include "show.h"

#ifndef ZELEMU_FUZZ_CERT
#error "the build names a DER certificate to compare key lists with"
#endif

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

std::string readWhole(const char *path)
{
	std::string out;
	if (FILE *f = fopen(path, "rb")) {
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof buf, f)) > 0)
			out.append(buf, n);
		fclose(f);
	}
	return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *sink = fopen("/dev/null", "w");
	static const std::string cert = readWhole(ZELEMU_FUZZ_CERT);
	check(sink != nullptr && !cert.empty());
	if (size < 1)
		return 0;
	static const int types[] = {16, 17, 18};
	zelSpoolEntry entry;
	entry.seq = 1;
	entry.type = types[data[0] % 3];
	entry.name = "0001-" + std::to_string(entry.type) + ".bin";
	size_t len = size - 1;
	// An exact-size heap copy, so that any read past the end is caught.
	unsigned char *bytes = static_cast<unsigned char *>(malloc(len > 0 ? len : 1));
	if (len > 0)
		memcpy(bytes, data + 1, len);

	int err = showItem(sink, entry, bytes, len);
	check(err == 0 || err == EINVAL || err == ENOMEM);
	check(entry.type != 18 || err == 0);

	nvlist_t *nvl = nullptr;
	if (entry.type == 17 && nvlist_unpack(reinterpret_cast<char *>(bytes), len, &nvl, 0) == 0) {
		std::string why;
		int same = keyMatchesCertificate(nvl, reinterpret_cast<const unsigned char *>(cert.data()),
		    cert.size(), &why);
		check(same == 0 || same == 1);
		nvlist_free(nvl);
	}
	free(bytes);
	return 0;
}
