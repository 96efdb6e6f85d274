// Finding pairs by name and type, and reading a pair's value.
#include "nvpair_impl.h"

#include <errno.h>
#include <string.h>

using namespace nvimpl;

// Copies out a scalar, or points *out at an array, string or nested list.
static int readValue(const nvpair_t *p, data_type_t type, void *out, uint_t *nelem)
{
	// The type test is what makes the writes below fit: the caller's out was declared for this
	// type, so a pair of another type is refused before anything is stored. A null pair is tested
	// here because the nvpair_value functions pass their argument straight in.
	if (p == nullptr || out == nullptr || p->nvp_type != type)
		return EINVAL;
	TypeInfo ti;
	// Fails for type codes that name no storable value, even when the pair carries the same code.
	if (!typeInfo(type, &ti))
		return EINVAL;
	char *v = valueOf(p);
	uint_t n = uint_t(p->nvp_value_elem);
	switch (ti.kind) {
	case Kind::Flag: break;
	// Copies 1, 2, 4 or 8 bytes, so the result stays good after the pair is gone.
	case Kind::Fixed: memcpy(out, v, ti.elemSize); break;
	case Kind::String:
	// The result points into the pair's own heap block and dies with it. A nested list found this
	// way sits inside the record, so it must not go to nvlist_free, which would hand free() an
	// address in the middle of a block.
	case Kind::List: *static_cast<void **>(out) = v; break;
	case Kind::FixedArray:
	case Kind::StringArray:
	case Kind::ListArray:
		// An array is no use without its count, so both are given or neither. String and list
		// arrays begin with their pointer slots, which is why v can be returned as the array
		// itself; an empty array gives a null pointer and a count of 0.
		if (nelem == nullptr)
			return EINVAL;
		*static_cast<void **>(out) = n > 0 ? v : nullptr;
		*nelem = n;
		break;
	}
	return 0;
}

// The pair a lookup sees. Under NV_UNIQUE_NAME a name means one pair, the
// last one added with it (a stream may carry more), whatever its type.
static int findPair(const nvlist_t *nvl, const char *name, data_type_t type, const nvpair_t **out)
{
	if (nvl == nullptr || name == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	uint32_t flag = nvl->nvl_nvflag;
	// Without a uniqueness flag a name may stand for several pairs, so lookup by name is refused
	// rather than answered with an arbitrary one.
	if ((flag & (NV_UNIQUE_NAME | NV_UNIQUE_NAME_TYPE)) == 0)
		return ENOTSUP;
	// The recorded name size first: most names differ in length.
	size_t nameSz = strlen(name) + 1;
	// append puts new pairs at the tail, so walking backwards meets the latest one first.
	for (const Node *n = privOf(nvl)->tail; n != nullptr; n = n->prev) {
		const nvpair_t *p = recordOf(n);
		// Both sizes count the closing NUL: "guid" has size 5, and only records with size 5 reach
		// the memcmp.
		if (size_t(p->nvp_name_sz) != nameSz || memcmp(nameOf(p), name, nameSz) != 0)
			continue;
		if (p->nvp_type == type) {
			*out = p;
			return 0;
		}
		// An older pair must not show through a newer one. With "a" stored as INT32 and then as
		// STRING, asking for the INT32 gives ENOENT here; under NV_UNIQUE_NAME_TYPE alone the walk
		// goes on and finds it.
		if (flag & NV_UNIQUE_NAME)
			return ENOENT;
	}
	return ENOENT;
}

static int lookup(const nvlist_t *nvl, const char *name, data_type_t type, void *out, uint_t *nelem,
    bool isArray)
{
	// Checked before the search, so a missing output pointer gives EINVAL whether or not the name
	// exists.
	if (out == nullptr || (isArray && nelem == nullptr))
		return EINVAL;
	const nvpair_t *p;
	int rc = findPair(nvl, name, type, &p);
	// p is set only when findPair returned 0.
	return rc != 0 ? rc : readValue(p, type, out, nelem);
}

extern "C" {

// The pair's presence is the whole answer. A BOOLEAN_VALUE pair of the same name does not match,
// as it has a different type.
int nvlist_lookup_boolean(const nvlist_t *nvl, const char *name)
{
	const nvpair_t *p;
	return findPair(nvl, name, DATA_TYPE_BOOLEAN, &p);
}

int nvlist_lookup_nvpair(nvlist_t *nvl, const char *name, nvpair_t **nvp)
{
	if (nvp == nullptr)
		return EINVAL;
	if (nvl == nullptr || name == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	if ((nvl->nvl_nvflag & (NV_UNIQUE_NAME | NV_UNIQUE_NAME_TYPE)) == 0)
		return ENOTSUP;
	// Type plays no part here: the newest pair of that name wins, even where NV_UNIQUE_NAME_TYPE
	// lets several share it. The caller gets the live record, not a copy.
	for (Node *n = privOf(nvl)->tail; n != nullptr; n = n->prev) {
		if (strcmp(nameOf(recordOf(n)), name) == 0) {
			*nvp = recordOf(n);
			return 0;
		}
	}
	return ENOENT;
}

// Passing a null count is fine, since readValue asks for one only with array types. The list
// parameter's type is an argument because some of these functions take a non-const list.
#define NV_SCALAR(suffix, ctype, dtype, ltype) \
	int nvlist_lookup_##suffix(ltype nvl, const char *name, ctype *val) \
	{ \
		return lookup(nvl, name, dtype, val, nullptr, false); \
	}
// These read a pair already in hand, so they work on lists without a uniqueness flag too.
#define NV_VALUE(suffix, ctype, dtype, ptype) \
	int nvpair_value_##suffix(ptype nvp, ctype *val) \
	{ \
		return readValue(nvp, dtype, val, nullptr); \
	}
#define NV_ARRAY(suffix, ctype, dtype) \
	int nvlist_lookup_##suffix##_array(nvlist_t *nvl, const char *name, ctype **a, uint_t *n) \
	{ \
		return lookup(nvl, name, dtype, a, n, true); \
	} \
	int nvpair_value_##suffix##_array(nvpair_t *nvp, ctype **a, uint_t *n) \
	{ \
		if (n == nullptr) \
			return EINVAL; \
		return readValue(nvp, dtype, a, n); \
	}

// In these tables ctype must have the size typeInfo gives for dtype, because readValue writes
// through a void pointer and the compiler cannot check the match.
NV_SCALAR(boolean_value, boolean_t, DATA_TYPE_BOOLEAN_VALUE, const nvlist_t *)
NV_SCALAR(byte, uchar_t, DATA_TYPE_BYTE, const nvlist_t *)
NV_SCALAR(int8, int8_t, DATA_TYPE_INT8, const nvlist_t *)
NV_SCALAR(uint8, uint8_t, DATA_TYPE_UINT8, const nvlist_t *)
NV_SCALAR(int16, int16_t, DATA_TYPE_INT16, const nvlist_t *)
NV_SCALAR(uint16, uint16_t, DATA_TYPE_UINT16, const nvlist_t *)
NV_SCALAR(int32, int32_t, DATA_TYPE_INT32, const nvlist_t *)
NV_SCALAR(uint32, uint32_t, DATA_TYPE_UINT32, const nvlist_t *)
NV_SCALAR(int64, int64_t, DATA_TYPE_INT64, const nvlist_t *)
NV_SCALAR(uint64, uint64_t, DATA_TYPE_UINT64, const nvlist_t *)
NV_SCALAR(double, double, DATA_TYPE_DOUBLE, const nvlist_t *)
NV_SCALAR(string, const char *, DATA_TYPE_STRING, const nvlist_t *)
NV_SCALAR(hrtime, hrtime_t, DATA_TYPE_HRTIME, nvlist_t *)
NV_SCALAR(nvlist, nvlist_t *, DATA_TYPE_NVLIST, nvlist_t *)

NV_VALUE(boolean_value, boolean_t, DATA_TYPE_BOOLEAN_VALUE, const nvpair_t *)
NV_VALUE(byte, uchar_t, DATA_TYPE_BYTE, const nvpair_t *)
NV_VALUE(int8, int8_t, DATA_TYPE_INT8, const nvpair_t *)
NV_VALUE(uint8, uint8_t, DATA_TYPE_UINT8, const nvpair_t *)
NV_VALUE(int16, int16_t, DATA_TYPE_INT16, const nvpair_t *)
NV_VALUE(uint16, uint16_t, DATA_TYPE_UINT16, const nvpair_t *)
NV_VALUE(int32, int32_t, DATA_TYPE_INT32, const nvpair_t *)
NV_VALUE(uint32, uint32_t, DATA_TYPE_UINT32, const nvpair_t *)
NV_VALUE(int64, int64_t, DATA_TYPE_INT64, const nvpair_t *)
NV_VALUE(uint64, uint64_t, DATA_TYPE_UINT64, const nvpair_t *)
NV_VALUE(double, double, DATA_TYPE_DOUBLE, const nvpair_t *)
NV_VALUE(string, const char *, DATA_TYPE_STRING, const nvpair_t *)
NV_VALUE(hrtime, hrtime_t, DATA_TYPE_HRTIME, nvpair_t *)
NV_VALUE(nvlist, nvlist_t *, DATA_TYPE_NVLIST, nvpair_t *)

NV_ARRAY(boolean, boolean_t, DATA_TYPE_BOOLEAN_ARRAY)
NV_ARRAY(byte, uchar_t, DATA_TYPE_BYTE_ARRAY)
NV_ARRAY(int8, int8_t, DATA_TYPE_INT8_ARRAY)
NV_ARRAY(uint8, uint8_t, DATA_TYPE_UINT8_ARRAY)
NV_ARRAY(int16, int16_t, DATA_TYPE_INT16_ARRAY)
NV_ARRAY(uint16, uint16_t, DATA_TYPE_UINT16_ARRAY)
NV_ARRAY(int32, int32_t, DATA_TYPE_INT32_ARRAY)
NV_ARRAY(uint32, uint32_t, DATA_TYPE_UINT32_ARRAY)
NV_ARRAY(int64, int64_t, DATA_TYPE_INT64_ARRAY)
NV_ARRAY(uint64, uint64_t, DATA_TYPE_UINT64_ARRAY)
NV_ARRAY(string, char *, DATA_TYPE_STRING_ARRAY)
NV_ARRAY(nvlist, nvlist_t *, DATA_TYPE_NVLIST_ARRAY)

} // extern "C"
