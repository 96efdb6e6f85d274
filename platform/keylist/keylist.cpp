/*
 * The masked listing is printed from a copy that never holds a secret: a
 * value goes into the copy only when its name is declared public, every
 * other value becomes the mask text. The copy is then handed to
 * nvlist_print(), so the text form stays the library's own.
 *
 * The copy is made with nvflag 0 whatever the source's flag: several
 * pairs of one name (allowed by NV_UNIQUE_NAME_TYPE, or by flag 0) all
 * turn into strings once masked, and a unique-name copy would fold them
 * into one and move it. nvlist_print() does not show the flag.
 */
#include "keylist.h"

#include <errno.h>

#include <new>

#include <keyvault.h>

namespace {

int maskedCopy(nvlist_t *src, nvlist_t **out);

// Copies one public, non-list pair as it is.
int
copyPair(nvlist_t *dst, nvpair_t *p)
{
	const char *name = nvpair_name(p);
	int rc;
	uint_t n;

#define SCALAR(T, ctype, fn)                                   \
	case DATA_TYPE_##T: {                                      \
		ctype v;                                               \
		rc = nvpair_value_##fn(p, &v);                         \
		return rc != 0 ? rc : nvlist_add_##fn(dst, name, v);   \
	}
#define ARRAY(T, ctype, fn)                                    \
	case DATA_TYPE_##T##_ARRAY: {                              \
		ctype *a;                                              \
		rc = nvpair_value_##fn##_array(p, &a, &n);             \
		return rc != 0 ? rc : nvlist_add_##fn##_array(dst, name, a, n); \
	}

	switch (nvpair_type(p)) {
	case DATA_TYPE_BOOLEAN:
		return nvlist_add_boolean(dst, name);
	SCALAR(BOOLEAN_VALUE, boolean_t, boolean_value)
	SCALAR(BYTE, uchar_t, byte)
	SCALAR(INT8, int8_t, int8)
	SCALAR(UINT8, uint8_t, uint8)
	SCALAR(INT16, int16_t, int16)
	SCALAR(UINT16, uint16_t, uint16)
	SCALAR(INT32, int32_t, int32)
	SCALAR(UINT32, uint32_t, uint32)
	SCALAR(INT64, int64_t, int64)
	SCALAR(UINT64, uint64_t, uint64)
	SCALAR(DOUBLE, double, double)
	SCALAR(HRTIME, hrtime_t, hrtime)
	case DATA_TYPE_STRING: {
		const char *v;
		rc = nvpair_value_string(p, &v);
		return rc != 0 ? rc : nvlist_add_string(dst, name, v);
	}
	ARRAY(BOOLEAN, boolean_t, boolean)
	ARRAY(BYTE, uchar_t, byte)
	ARRAY(INT8, int8_t, int8)
	ARRAY(UINT8, uint8_t, uint8)
	ARRAY(INT16, int16_t, int16)
	ARRAY(UINT16, uint16_t, uint16)
	ARRAY(INT32, int32_t, int32)
	ARRAY(UINT32, uint32_t, uint32)
	ARRAY(INT64, int64_t, int64)
	ARRAY(UINT64, uint64_t, uint64)
	case DATA_TYPE_STRING_ARRAY: {
		char **a;
		rc = nvpair_value_string_array(p, &a, &n);
		return rc != 0 ? rc : nvlist_add_string_array(dst, name, a, n);
	}
	default:
		// A type we cannot copy could still hold anything: mask it.
		return nvlist_add_string(dst, name, KEYLIST_MASK);
	}
#undef SCALAR
#undef ARRAY
}

int
copyListPair(nvlist_t *dst, nvpair_t *p)
{
	const char *name = nvpair_name(p);
	nvlist_t *child, *copy;
	int rc = nvpair_value_nvlist(p, &child);
	if (rc == 0)
		rc = maskedCopy(child, &copy);
	if (rc != 0)
		return rc;
	rc = nvlist_add_nvlist(dst, name, copy);
	nvlist_free(copy);
	return rc;
}

int
copyListArrayPair(nvlist_t *dst, nvpair_t *p)
{
	const char *name = nvpair_name(p);
	nvlist_t **src;
	uint_t n;
	int rc = nvpair_value_nvlist_array(p, &src, &n);
	if (rc != 0)
		return rc;
	nvlist_t **copies = n > 0 ? new (std::nothrow) nvlist_t *[n]() : nullptr;
	if (n > 0 && copies == nullptr)
		return ENOMEM;
	uint_t made = 0;
	while (rc == 0 && made < n) {
		rc = maskedCopy(src[made], &copies[made]);
		if (rc == 0)
			made++;
	}
	if (rc == 0)
		rc = nvlist_add_nvlist_array(dst, name, copies, n);
	for (uint_t i = 0; i < made; i++)
		nvlist_free(copies[i]);
	delete[] copies;
	return rc;
}

int
maskedCopy(nvlist_t *src, nvlist_t **out)
{
	if (src == nullptr)
		return EINVAL;
	nvlist_t *dst;
	int rc = nvlist_alloc(&dst, 0, 0);
	if (rc != 0)
		return rc;
	dst->nvl_version = src->nvl_version;
	for (nvpair_t *p = nvlist_next_nvpair(src, nullptr); rc == 0 && p != nullptr;
	     p = nvlist_next_nvpair(src, p)) {
		data_type_t t = nvpair_type(p);
		if (t == DATA_TYPE_NVLIST)
			rc = copyListPair(dst, p);
		else if (t == DATA_TYPE_NVLIST_ARRAY)
			rc = copyListArrayPair(dst, p);
		else if (kv_attr_is_public(nvpair_name(p)))
			rc = copyPair(dst, p);
		else
			rc = nvlist_add_string(dst, nvpair_name(p), KEYLIST_MASK);
	}
	if (rc != 0) {
		nvlist_free(dst);
		return rc;
	}
	*out = dst;
	return 0;
}

} // namespace

int
printKeyList(FILE *fp, nvlist_t *nvl)
{
	nvlist_t *copy;
	int rc = maskedCopy(nvl, &copy);
	if (rc != 0)
		return rc;
	nvlist_print(fp, copy);
	nvlist_free(copy);
	return 0;
}
