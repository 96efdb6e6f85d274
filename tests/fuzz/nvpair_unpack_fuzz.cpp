// libFuzzer target: nvlist_unpack on arbitrary bytes (the first byte picks
// the encoding, as in a real stream). Whatever it accepts must pack in both
// encodings, read back to the same list, copy and print.
#include <libnvpair.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

// Packs L; the caller frees the buffer.
char *packed(nvlist_t *l, int encoding, size_t *len)
{
	char *buf = nullptr;
	*len = 0;
	check(nvlist_pack(l, &buf, len, encoding, 0) == 0);
	size_t size = 0;
	check(nvlist_size(l, &size, encoding) == 0 && size == *len);
	return buf;
}

bool same(const char *a, size_t alen, const char *b, size_t blen)
{
	return alen == blen && memcmp(a, b, alen) == 0;
}

// Touches every pair the way a consumer would.
void walk(nvlist_t *l)
{
	for (nvpair_t *p = nvlist_next_nvpair(l, nullptr); p != nullptr; p = nvlist_next_nvpair(l, p)) {
		nvpair_t *found = nullptr;
		int rc = nvlist_lookup_nvpair(l, nvpair_name(p), &found);
		check(rc == 0 || rc == ENOTSUP);
		nvlist_t *child;
		if (nvpair_value_nvlist(p, &child) == 0)
			walk(child);
		nvlist_t **kids;
		uint_t n;
		if (nvpair_value_nvlist_array(p, &kids, &n) == 0)
			for (uint_t i = 0; i < n; i++)
				walk(kids[i]);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *sink = fopen("/dev/null", "w");
	// An exact-size heap copy, so that any read past the end is caught.
	char *buf = static_cast<char *>(malloc(size > 0 ? size : 1));
	if (size > 0)
		memcpy(buf, data, size);
	nvlist_t *l = nullptr;
	int rc = nvlist_unpack(buf, size, &l, 0);
	free(buf);
	if (rc != 0) {
		check(l == nullptr);
		return 0;
	}
	size_t nlen, xlen, n2len, x2len;
	char *native = packed(l, NV_ENCODE_NATIVE, &nlen);
	char *xdr = packed(l, NV_ENCODE_XDR, &xlen);

	nvlist_t *fromNative = nullptr, *fromXdr = nullptr, *copy = nullptr;
	check(nvlist_unpack(native, nlen, &fromNative, 0) == 0);
	check(nvlist_unpack(xdr, xlen, &fromXdr, 0) == 0);
	char *native2 = packed(fromXdr, NV_ENCODE_NATIVE, &n2len);
	char *xdr2 = packed(fromNative, NV_ENCODE_XDR, &x2len);
	check(same(native, nlen, native2, n2len));
	check(same(xdr, xlen, xdr2, x2len));

	check(nvlist_dup(l, &copy, 0) == 0);
	free(native2);
	native2 = packed(copy, NV_ENCODE_NATIVE, &n2len);
	check(same(native, nlen, native2, n2len));

	walk(l);
	if (sink != nullptr)
		nvlist_print(sink, l);

	free(native);
	free(xdr);
	free(native2);
	free(xdr2);
	nvlist_free(copy);
	nvlist_free(fromNative);
	nvlist_free(fromXdr);
	nvlist_free(l);
	return 0;
}
