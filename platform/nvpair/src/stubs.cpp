// Placeholder bodies until the real ones land.
#include <errno.h>
#include <libnvpair.h>

// Defines the list and pair API as bodies that do no work and give a fixed answer. Arguments are
// unnamed and ignored, so a null pointer gets the same answer as a good one. Functions with an int
// result return ENOTSUP and leave their output pointers unwritten; the rest return nothing, or a
// false, zero, null or unknown value. No state is kept, so the order of calls makes no difference.
extern "C" int nvlist_alloc(nvlist_t **, uint_t, int) { return ENOTSUP; }
// Accepts a null pointer like any other and releases nothing. A body that does free must undo
// newList in record.cpp, which means the pairs, the ListPriv and the nvlist_t block itself;
// releaseImage covers only the first two.
extern "C" void nvlist_free(nvlist_t *) {  }
// The second argument is not set, so a caller must test the result before touching the copy.
extern "C" int nvlist_dup(const nvlist_t *, nvlist_t **, int) { return ENOTSUP; }
// Zero is also the flag value nvlist_unpack gives a new list before decoding, so the result does
// not show that no list was consulted.
extern "C" uint_t nvlist_nvflag(nvlist_t *) { return 0; }
// There is no way to report an error here: a caller reads false as a name that is not in the list.
extern "C" boolean_t nvlist_exists(const nvlist_t *, const char *) { return B_FALSE; }
// False even for a null list, so a caller that skips empty lists goes on to walk this one, and
// nvlist_next_nvpair below ends that walk at once.
extern "C" boolean_t nvlist_empty(const nvlist_t *) { return B_FALSE; }
// Has the same C symbol as the definition in pack.cpp, as do nvlist_pack and nvlist_unpack below,
// so the two object files cannot be linked together. ENOTSUP is also what pack.cpp returns for an
// unknown encoding; the code alone does not tell the cases apart.
extern "C" int nvlist_size(nvlist_t *, size_t *, int) { return ENOTSUP; }
// A caller that passed a null *bufp to have a buffer allocated still holds null afterwards and has
// nothing to free.
extern "C" int nvlist_pack(nvlist_t *, char **, size_t *, int, int) { return ENOTSUP; }
extern "C" int nvlist_unpack(char *, size_t, nvlist_t **, int) { return ENOTSUP; }
// The add functions store nothing, so code that builds a list and checks each result stops at its
// first add. This one takes no value because the presence of the pair is the information.
extern "C" int nvlist_add_boolean(nvlist_t *, const char *) { return ENOTSUP; }
extern "C" int nvlist_add_boolean_value(nvlist_t *, const char *, boolean_t) { return ENOTSUP; }
extern "C" int nvlist_add_byte(nvlist_t *, const char *, uchar_t) { return ENOTSUP; }
extern "C" int nvlist_add_int8(nvlist_t *, const char *, int8_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint8(nvlist_t *, const char *, uint8_t) { return ENOTSUP; }
extern "C" int nvlist_add_int16(nvlist_t *, const char *, int16_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint16(nvlist_t *, const char *, uint16_t) { return ENOTSUP; }
extern "C" int nvlist_add_int32(nvlist_t *, const char *, int32_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint32(nvlist_t *, const char *, uint32_t) { return ENOTSUP; }
extern "C" int nvlist_add_int64(nvlist_t *, const char *, int64_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint64(nvlist_t *, const char *, uint64_t) { return ENOTSUP; }
extern "C" int nvlist_add_double(nvlist_t *, const char *, double) { return ENOTSUP; }
extern "C" int nvlist_add_hrtime(nvlist_t *, const char *, hrtime_t) { return ENOTSUP; }
// The string is neither read nor kept, so it stays entirely the caller's.
extern "C" int nvlist_add_string(nvlist_t *, const char *, const char *) { return ENOTSUP; }
// Neither list is touched or retained, and the caller still has both to free.
extern "C" int nvlist_add_nvlist(nvlist_t *, const char *, const nvlist_t *) { return ENOTSUP; }
// The last argument of the array adds counts elements, not bytes. A count of zero and a null array
// get ENOTSUP too.
extern "C" int nvlist_add_boolean_array(nvlist_t *, const char *, const boolean_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_byte_array(nvlist_t *, const char *, const uchar_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_int8_array(nvlist_t *, const char *, const int8_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint8_array(nvlist_t *, const char *, const uint8_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_int16_array(nvlist_t *, const char *, const int16_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint16_array(nvlist_t *, const char *, const uint16_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_int32_array(nvlist_t *, const char *, const int32_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint32_array(nvlist_t *, const char *, const uint32_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_int64_array(nvlist_t *, const char *, const int64_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_uint64_array(nvlist_t *, const char *, const uint64_t *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_string_array(nvlist_t *, const char *, const char *const *, uint_t) { return ENOTSUP; }
extern "C" int nvlist_add_nvlist_array(nvlist_t *, const char *, const nvlist_t *const *, uint_t) { return ENOTSUP; }
// libnvpair reports an absent name as ENOENT, so a caller that excuses only that code will treat
// the ENOTSUP from these removals as a real failure.
extern "C" int nvlist_remove(nvlist_t *, const char *, data_type_t) { return ENOTSUP; }
extern "C" int nvlist_remove_all(nvlist_t *, const char *) { return ENOTSUP; }
// The pair is neither unlinked nor freed, so a pointer to it is worth as much after the call as
// before.
extern "C" int nvlist_remove_nvpair(nvlist_t *, nvpair_t *) { return ENOTSUP; }
// With no output argument, the return code is the whole answer; ENOTSUP means neither present nor
// absent.
extern "C" int nvlist_lookup_boolean(const nvlist_t *, const char *) { return ENOTSUP; }
extern "C" int nvlist_lookup_boolean_value(const nvlist_t *, const char *, boolean_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_byte(const nvlist_t *, const char *, uchar_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int8(const nvlist_t *, const char *, int8_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint8(const nvlist_t *, const char *, uint8_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int16(const nvlist_t *, const char *, int16_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint16(const nvlist_t *, const char *, uint16_t *) { return ENOTSUP; }
// The lookups set no default on failure: a variable preset to 7 still holds 7 after the call.
extern "C" int nvlist_lookup_int32(const nvlist_t *, const char *, int32_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint32(const nvlist_t *, const char *, uint32_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int64(const nvlist_t *, const char *, int64_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint64(const nvlist_t *, const char *, uint64_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_double(const nvlist_t *, const char *, double *) { return ENOTSUP; }
extern "C" int nvlist_lookup_string(const nvlist_t *, const char *, const char **) { return ENOTSUP; }
extern "C" int nvlist_lookup_hrtime(nvlist_t *, const char *, hrtime_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_nvlist(nvlist_t *, const char *, nvlist_t **) { return ENOTSUP; }
// The array lookups have two outputs, and neither the pointer nor the count is written, so an
// uninitialised count must not drive a loop.
extern "C" int nvlist_lookup_boolean_array(nvlist_t *, const char *, boolean_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_byte_array(nvlist_t *, const char *, uchar_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int8_array(nvlist_t *, const char *, int8_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint8_array(nvlist_t *, const char *, uint8_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int16_array(nvlist_t *, const char *, int16_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint16_array(nvlist_t *, const char *, uint16_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int32_array(nvlist_t *, const char *, int32_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint32_array(nvlist_t *, const char *, uint32_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_int64_array(nvlist_t *, const char *, int64_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_uint64_array(nvlist_t *, const char *, uint64_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_string_array(nvlist_t *, const char *, char ***, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_nvlist_array(nvlist_t *, const char *, nvlist_t ***, uint_t *) { return ENOTSUP; }
extern "C" int nvlist_lookup_nvpair(nvlist_t *, const char *, nvpair_t **) { return ENOTSUP; }
// Null marks the end of a walk, so a loop that starts from a null pair runs zero times.
// nvlist_prev_nvpair does the same for a walk from the tail.
extern "C" nvpair_t * nvlist_next_nvpair(nvlist_t *, const nvpair_t *) { return nullptr; }
extern "C" nvpair_t * nvlist_prev_nvpair(nvlist_t *, const nvpair_t *) { return nullptr; }
// This is a null pointer, not an empty string, so the result must be tested before it goes to
// strcmp or a %s format.
extern "C" const char * nvpair_name(const nvpair_t *) { return nullptr; }
// A switch on the type ends up in its default branch unless it has a case for DATA_TYPE_UNKNOWN.
extern "C" data_type_t nvpair_type(const nvpair_t *) { return DATA_TYPE_UNKNOWN; }
// The value getters take a pair instead of a list and a name. The pair is not dereferenced here,
// so its type is not compared with the one asked for.
extern "C" int nvpair_value_boolean_value(const nvpair_t *, boolean_t *) { return ENOTSUP; }
extern "C" int nvpair_value_byte(const nvpair_t *, uchar_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int8(const nvpair_t *, int8_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint8(const nvpair_t *, uint8_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int16(const nvpair_t *, int16_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint16(const nvpair_t *, uint16_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int32(const nvpair_t *, int32_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint32(const nvpair_t *, uint32_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int64(const nvpair_t *, int64_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint64(const nvpair_t *, uint64_t *) { return ENOTSUP; }
extern "C" int nvpair_value_double(const nvpair_t *, double *) { return ENOTSUP; }
extern "C" int nvpair_value_string(const nvpair_t *, const char **) { return ENOTSUP; }
extern "C" int nvpair_value_hrtime(nvpair_t *, hrtime_t *) { return ENOTSUP; }
extern "C" int nvpair_value_nvlist(nvpair_t *, nvlist_t **) { return ENOTSUP; }
extern "C" int nvpair_value_boolean_array(nvpair_t *, boolean_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_byte_array(nvpair_t *, uchar_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int8_array(nvpair_t *, int8_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint8_array(nvpair_t *, uint8_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int16_array(nvpair_t *, int16_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint16_array(nvpair_t *, uint16_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int32_array(nvpair_t *, int32_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint32_array(nvpair_t *, uint32_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_int64_array(nvpair_t *, int64_t **, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_uint64_array(nvpair_t *, uint64_t **, uint_t *) { return ENOTSUP; }
// The second argument is the address of the caller's char ** variable, which keeps its old value.
extern "C" int nvpair_value_string_array(nvpair_t *, char ***, uint_t *) { return ENOTSUP; }
extern "C" int nvpair_value_nvlist_array(nvpair_t *, nvlist_t ***, uint_t *) { return ENOTSUP; }
// Prints nothing, even for a valid stream and list. print.cpp defines the same C symbol, so only
// one of the two can be linked into a program.
extern "C" void nvlist_print(FILE *, nvlist_t *) {  }
