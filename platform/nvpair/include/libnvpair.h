/*
 * libnvpair: lists of typed name-value pairs, packed into a native or an
 * XDR byte stream and read back, byte-compatible with the system library
 * of the same name. Code includes <libnvpair.h> and links either one.
 *
 * Every call that returns int gives 0 or an errno value and leaves errno
 * alone. Strings, arrays and nested lists that a lookup returns point into
 * the list and stay valid until that pair changes or the list is freed.
 * kmflag arguments exist for source compatibility and are ignored.
 */
#ifndef LIBNVPAIR_H
#define LIBNVPAIR_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ZEL_NVPAIR_BASIC_TYPES
#define ZEL_NVPAIR_BASIC_TYPES
typedef enum { B_FALSE = 0, B_TRUE = 1 } boolean_t;
typedef unsigned char uchar_t;
typedef unsigned int uint_t;
typedef long long hrtime_t;
#endif

typedef enum {
	DATA_TYPE_DONTCARE = -1, /* lookup wildcard only */
	DATA_TYPE_UNKNOWN = 0,
	DATA_TYPE_BOOLEAN,       /* a flag with no value */
	DATA_TYPE_BYTE,
	DATA_TYPE_INT16,
	DATA_TYPE_UINT16,
	DATA_TYPE_INT32,
	DATA_TYPE_UINT32,
	DATA_TYPE_INT64,
	DATA_TYPE_UINT64,
	DATA_TYPE_STRING,
	DATA_TYPE_BYTE_ARRAY,
	DATA_TYPE_INT16_ARRAY,
	DATA_TYPE_UINT16_ARRAY,
	DATA_TYPE_INT32_ARRAY,
	DATA_TYPE_UINT32_ARRAY,
	DATA_TYPE_INT64_ARRAY,
	DATA_TYPE_UINT64_ARRAY,
	DATA_TYPE_STRING_ARRAY,
	DATA_TYPE_HRTIME,
	DATA_TYPE_NVLIST,
	DATA_TYPE_NVLIST_ARRAY,
	DATA_TYPE_BOOLEAN_VALUE,
	DATA_TYPE_INT8,
	DATA_TYPE_UINT8,
	DATA_TYPE_BOOLEAN_ARRAY,
	DATA_TYPE_INT8_ARRAY,
	DATA_TYPE_UINT8_ARRAY,
	DATA_TYPE_DOUBLE
} data_type_t;

/* A list header: 24 bytes, the same image that native streams carry. */
typedef struct nvlist {
	int32_t nvl_version;
	uint32_t nvl_nvflag;
	uint64_t nvl_priv; /* the library's own bookkeeping */
	uint32_t nvl_flag;
	int32_t nvl_pad;
} nvlist_t;

/* A pair header, followed in memory by its name and value. */
typedef struct nvpair {
	int32_t nvp_size;
	int16_t nvp_name_sz;
	int16_t nvp_reserve;
	int32_t nvp_value_elem;
	data_type_t nvp_type;
} nvpair_t;

#define NV_VERSION 0
#define NV_ENCODE_NATIVE 0
#define NV_ENCODE_XDR 1
#define NV_UNIQUE_NAME 0x1      /* an add replaces every pair of that name */
#define NV_UNIQUE_NAME_TYPE 0x2 /* an add replaces the pair of that name and type */

/*
 * nvlist_lookup_string() and nvpair_value_string() hand out const char **.
 * The string belongs to the list, so a const pointer lets the compiler stop
 * callers from writing into it; current releases of the system library use
 * the same form, older ones char **. Code that must also build against an
 * older system library can test this macro: the build defines it for a
 * system library of the const form.
 */
#define ZEL_NVPAIR_CONST_STRING 1

/* Lists */
int nvlist_alloc(nvlist_t **nvlp, uint_t nvflag, int kmflag);
void nvlist_free(nvlist_t *nvl);
int nvlist_dup(const nvlist_t *nvl, nvlist_t **nvlp, int kmflag);
uint_t nvlist_nvflag(nvlist_t *nvl);
boolean_t nvlist_exists(const nvlist_t *nvl, const char *name);
boolean_t nvlist_empty(const nvlist_t *nvl);

/* Packing. With *bufp NULL, nvlist_pack allocates the buffer (release it
 * with free()) and sets *buflen; else it packs into the *buflen bytes at
 * *bufp and leaves *buflen as it was. */
int nvlist_size(nvlist_t *nvl, size_t *size, int encoding);
int nvlist_pack(nvlist_t *nvl, char **bufp, size_t *buflen, int encoding, int kmflag);
int nvlist_unpack(char *buf, size_t buflen, nvlist_t **nvlp, int kmflag);

/* Adding. Nested lists are copied in; later changes to the source do not show. */
int nvlist_add_boolean(nvlist_t *nvl, const char *name);
int nvlist_add_boolean_value(nvlist_t *nvl, const char *name, boolean_t val);
int nvlist_add_byte(nvlist_t *nvl, const char *name, uchar_t val);
int nvlist_add_int8(nvlist_t *nvl, const char *name, int8_t val);
int nvlist_add_uint8(nvlist_t *nvl, const char *name, uint8_t val);
int nvlist_add_int16(nvlist_t *nvl, const char *name, int16_t val);
int nvlist_add_uint16(nvlist_t *nvl, const char *name, uint16_t val);
int nvlist_add_int32(nvlist_t *nvl, const char *name, int32_t val);
int nvlist_add_uint32(nvlist_t *nvl, const char *name, uint32_t val);
int nvlist_add_int64(nvlist_t *nvl, const char *name, int64_t val);
int nvlist_add_uint64(nvlist_t *nvl, const char *name, uint64_t val);
int nvlist_add_double(nvlist_t *nvl, const char *name, double val);
int nvlist_add_hrtime(nvlist_t *nvl, const char *name, hrtime_t val);
int nvlist_add_string(nvlist_t *nvl, const char *name, const char *val);
int nvlist_add_nvlist(nvlist_t *nvl, const char *name, const nvlist_t *val);
int nvlist_add_boolean_array(nvlist_t *nvl, const char *name, const boolean_t *a, uint_t n);
int nvlist_add_byte_array(nvlist_t *nvl, const char *name, const uchar_t *a, uint_t n);
int nvlist_add_int8_array(nvlist_t *nvl, const char *name, const int8_t *a, uint_t n);
int nvlist_add_uint8_array(nvlist_t *nvl, const char *name, const uint8_t *a, uint_t n);
int nvlist_add_int16_array(nvlist_t *nvl, const char *name, const int16_t *a, uint_t n);
int nvlist_add_uint16_array(nvlist_t *nvl, const char *name, const uint16_t *a, uint_t n);
int nvlist_add_int32_array(nvlist_t *nvl, const char *name, const int32_t *a, uint_t n);
int nvlist_add_uint32_array(nvlist_t *nvl, const char *name, const uint32_t *a, uint_t n);
int nvlist_add_int64_array(nvlist_t *nvl, const char *name, const int64_t *a, uint_t n);
int nvlist_add_uint64_array(nvlist_t *nvl, const char *name, const uint64_t *a, uint_t n);
int nvlist_add_string_array(nvlist_t *nvl, const char *name, const char *const *a, uint_t n);
int nvlist_add_nvlist_array(nvlist_t *nvl, const char *name, const nvlist_t *const *a, uint_t n);

/* Removing: ENOENT when nothing matched. */
int nvlist_remove(nvlist_t *nvl, const char *name, data_type_t type);
int nvlist_remove_all(nvlist_t *nvl, const char *name);
int nvlist_remove_nvpair(nvlist_t *nvl, nvpair_t *nvp);

/*
 * Lookups need a list with NV_UNIQUE_NAME or NV_UNIQUE_NAME_TYPE (ENOTSUP
 * otherwise) and give ENOENT unless a pair has both the name and the type.
 * An empty array comes back as NULL with *n 0.
 */
int nvlist_lookup_boolean(const nvlist_t *nvl, const char *name);
int nvlist_lookup_boolean_value(const nvlist_t *nvl, const char *name, boolean_t *val);
int nvlist_lookup_byte(const nvlist_t *nvl, const char *name, uchar_t *val);
int nvlist_lookup_int8(const nvlist_t *nvl, const char *name, int8_t *val);
int nvlist_lookup_uint8(const nvlist_t *nvl, const char *name, uint8_t *val);
int nvlist_lookup_int16(const nvlist_t *nvl, const char *name, int16_t *val);
int nvlist_lookup_uint16(const nvlist_t *nvl, const char *name, uint16_t *val);
int nvlist_lookup_int32(const nvlist_t *nvl, const char *name, int32_t *val);
int nvlist_lookup_uint32(const nvlist_t *nvl, const char *name, uint32_t *val);
int nvlist_lookup_int64(const nvlist_t *nvl, const char *name, int64_t *val);
int nvlist_lookup_uint64(const nvlist_t *nvl, const char *name, uint64_t *val);
int nvlist_lookup_double(const nvlist_t *nvl, const char *name, double *val);
int nvlist_lookup_string(const nvlist_t *nvl, const char *name, const char **val);
int nvlist_lookup_hrtime(nvlist_t *nvl, const char *name, hrtime_t *val);
int nvlist_lookup_nvlist(nvlist_t *nvl, const char *name, nvlist_t **val);
int nvlist_lookup_boolean_array(nvlist_t *nvl, const char *name, boolean_t **a, uint_t *n);
int nvlist_lookup_byte_array(nvlist_t *nvl, const char *name, uchar_t **a, uint_t *n);
int nvlist_lookup_int8_array(nvlist_t *nvl, const char *name, int8_t **a, uint_t *n);
int nvlist_lookup_uint8_array(nvlist_t *nvl, const char *name, uint8_t **a, uint_t *n);
int nvlist_lookup_int16_array(nvlist_t *nvl, const char *name, int16_t **a, uint_t *n);
int nvlist_lookup_uint16_array(nvlist_t *nvl, const char *name, uint16_t **a, uint_t *n);
int nvlist_lookup_int32_array(nvlist_t *nvl, const char *name, int32_t **a, uint_t *n);
int nvlist_lookup_uint32_array(nvlist_t *nvl, const char *name, uint32_t **a, uint_t *n);
int nvlist_lookup_int64_array(nvlist_t *nvl, const char *name, int64_t **a, uint_t *n);
int nvlist_lookup_uint64_array(nvlist_t *nvl, const char *name, uint64_t **a, uint_t *n);
int nvlist_lookup_string_array(nvlist_t *nvl, const char *name, char ***a, uint_t *n);
int nvlist_lookup_nvlist_array(nvlist_t *nvl, const char *name, nvlist_t ***a, uint_t *n);
int nvlist_lookup_nvpair(nvlist_t *nvl, const char *name, nvpair_t **nvp);

/* Walking: insertion order; NULL after the last pair or for a foreign prev. */
nvpair_t *nvlist_next_nvpair(nvlist_t *nvl, const nvpair_t *prev);
nvpair_t *nvlist_prev_nvpair(nvlist_t *nvl, const nvpair_t *next);
const char *nvpair_name(const nvpair_t *nvp);
data_type_t nvpair_type(const nvpair_t *nvp);

/* A pair's value: EINVAL when the pair has another type. */
int nvpair_value_boolean_value(const nvpair_t *nvp, boolean_t *val);
int nvpair_value_byte(const nvpair_t *nvp, uchar_t *val);
int nvpair_value_int8(const nvpair_t *nvp, int8_t *val);
int nvpair_value_uint8(const nvpair_t *nvp, uint8_t *val);
int nvpair_value_int16(const nvpair_t *nvp, int16_t *val);
int nvpair_value_uint16(const nvpair_t *nvp, uint16_t *val);
int nvpair_value_int32(const nvpair_t *nvp, int32_t *val);
int nvpair_value_uint32(const nvpair_t *nvp, uint32_t *val);
int nvpair_value_int64(const nvpair_t *nvp, int64_t *val);
int nvpair_value_uint64(const nvpair_t *nvp, uint64_t *val);
int nvpair_value_double(const nvpair_t *nvp, double *val);
int nvpair_value_string(const nvpair_t *nvp, const char **val);
int nvpair_value_hrtime(nvpair_t *nvp, hrtime_t *val);
int nvpair_value_nvlist(nvpair_t *nvp, nvlist_t **val);
int nvpair_value_boolean_array(nvpair_t *nvp, boolean_t **a, uint_t *n);
int nvpair_value_byte_array(nvpair_t *nvp, uchar_t **a, uint_t *n);
int nvpair_value_int8_array(nvpair_t *nvp, int8_t **a, uint_t *n);
int nvpair_value_uint8_array(nvpair_t *nvp, uint8_t **a, uint_t *n);
int nvpair_value_int16_array(nvpair_t *nvp, int16_t **a, uint_t *n);
int nvpair_value_uint16_array(nvpair_t *nvp, uint16_t **a, uint_t *n);
int nvpair_value_int32_array(nvpair_t *nvp, int32_t **a, uint_t *n);
int nvpair_value_uint32_array(nvpair_t *nvp, uint32_t **a, uint_t *n);
int nvpair_value_int64_array(nvpair_t *nvp, int64_t **a, uint_t *n);
int nvpair_value_uint64_array(nvpair_t *nvp, uint64_t **a, uint_t *n);
int nvpair_value_string_array(nvpair_t *nvp, char ***a, uint_t *n);
int nvpair_value_nvlist_array(nvpair_t *nvp, nvlist_t ***a, uint_t *n);

/* The list as text, one pair a line, nested lists indented by tabs. */
void nvlist_print(FILE *fp, nvlist_t *nvl);

#ifdef __cplusplus
}
#endif

#endif
