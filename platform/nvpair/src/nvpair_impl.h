// The library's inside: how lists and pairs sit in memory.
//
// Each pair is one heap block: a Node with the list links, followed by the
// pair record exactly as the native stream lays it out (nvpair_t header,
// name, value, each padded to 8). Lookups hand out pointers into the value;
// native packing copies the record and clears the pointers in it. The value
// of an NVLIST pair is an nvlist_t whose nvl_priv points to the child's
// ListPriv; string and list arrays keep their element pointers in the
// record's pointer slots.
#ifndef NVPAIR_IMPL_H
#define NVPAIR_IMPL_H

#include <libnvpair.h>

#include <stddef.h>
#include <stdint.h>

namespace nvimpl {

static_assert(sizeof(nvlist_t) == 24, "nvlist_t image is 24 bytes");
static_assert(sizeof(nvpair_t) == 16, "nvpair_t header is 16 bytes");
static_assert(sizeof(void *) == 8, "pointer slots in records are 8 bytes");

// Nested lists below the top that pack and unpack accept.
constexpr int kMaxDepth = 100;
// name_sz is an int16 in the record.
constexpr size_t kMaxNameSize = 32767;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char kHostEndian = 0;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kHostEndian = 1;
#else
#error "unknown byte order"
#endif

struct ListPriv;

struct alignas(8) Node {
	Node *prev;
	Node *next;
	ListPriv *owner;
	// the record follows
};
static_assert(sizeof(Node) % 8 == 0, "record after a Node stays 8-aligned");

struct ListPriv {
	Node *head;
	Node *tail;
};

enum class Kind { Flag, Fixed, FixedArray, String, StringArray, List, ListArray };

struct TypeInfo {
	Kind kind;
	unsigned elemSize; // Fixed, FixedArray
};

// false for DONTCARE, UNKNOWN and anything outside the enum (*TI is set
// all the same). Inline: the decoder and the record builders ask it
// several times for every pair.
inline bool typeInfo(int type, TypeInfo *ti)
{
	switch (type) {
	case DATA_TYPE_BOOLEAN: *ti = {Kind::Flag, 0}; return true;
	case DATA_TYPE_BYTE:
	case DATA_TYPE_INT8:
	case DATA_TYPE_UINT8: *ti = {Kind::Fixed, 1}; return true;
	case DATA_TYPE_INT16:
	case DATA_TYPE_UINT16: *ti = {Kind::Fixed, 2}; return true;
	case DATA_TYPE_BOOLEAN_VALUE:
	case DATA_TYPE_INT32:
	case DATA_TYPE_UINT32: *ti = {Kind::Fixed, 4}; return true;
	case DATA_TYPE_INT64:
	case DATA_TYPE_UINT64:
	case DATA_TYPE_HRTIME:
	case DATA_TYPE_DOUBLE: *ti = {Kind::Fixed, 8}; return true;
	case DATA_TYPE_STRING: *ti = {Kind::String, 0}; return true;
	case DATA_TYPE_BYTE_ARRAY:
	case DATA_TYPE_INT8_ARRAY:
	case DATA_TYPE_UINT8_ARRAY: *ti = {Kind::FixedArray, 1}; return true;
	case DATA_TYPE_INT16_ARRAY:
	case DATA_TYPE_UINT16_ARRAY: *ti = {Kind::FixedArray, 2}; return true;
	case DATA_TYPE_BOOLEAN_ARRAY:
	case DATA_TYPE_INT32_ARRAY:
	case DATA_TYPE_UINT32_ARRAY: *ti = {Kind::FixedArray, 4}; return true;
	case DATA_TYPE_INT64_ARRAY:
	case DATA_TYPE_UINT64_ARRAY: *ti = {Kind::FixedArray, 8}; return true;
	case DATA_TYPE_STRING_ARRAY: *ti = {Kind::StringArray, 0}; return true;
	case DATA_TYPE_NVLIST: *ti = {Kind::List, 0}; return true;
	case DATA_TYPE_NVLIST_ARRAY: *ti = {Kind::ListArray, 0}; return true;
	default: *ti = {Kind::Flag, 0}; return false;
	}
}

inline size_t align8(size_t x) { return (x + 7) & ~size_t(7); }
inline size_t align4(size_t x) { return (x + 3) & ~size_t(3); }

inline nvpair_t *recordOf(Node *n) { return reinterpret_cast<nvpair_t *>(n + 1); }
inline const nvpair_t *recordOf(const Node *n) { return reinterpret_cast<const nvpair_t *>(n + 1); }
inline Node *nodeOf(const nvpair_t *p) {
	return const_cast<Node *>(reinterpret_cast<const Node *>(p) - 1);
}
inline char *nameOf(const nvpair_t *p) {
	return const_cast<char *>(reinterpret_cast<const char *>(p) + sizeof(nvpair_t));
}
inline size_t valueOffset(size_t nameSz) { return align8(sizeof(nvpair_t) + nameSz); }
inline char *valueOf(const nvpair_t *p) {
	return const_cast<char *>(reinterpret_cast<const char *>(p) + valueOffset(size_t(p->nvp_name_sz)));
}
inline ListPriv *privOf(const nvlist_t *nvl) {
	return reinterpret_cast<ListPriv *>(uintptr_t(nvl->nvl_priv));
}

// A string that need not end in a NUL: names and values read from a stream.
struct Span {
	const char *p;
	size_t len;
};

// What a new pair holds. Fixed types: nelem * elemSize bytes in host order,
// or null to leave zeros for the caller to fill. Lists: sources to copy, or
// null for empty lists with nvflag 0.
struct Value {
	data_type_t type;
	uint64_t nelem;
	const void *data;
	const Span *strs;
	const nvlist_t *const *lists;
};

// N zero bytes on the heap, or null. Not calloc: glibc's calloc (2.36,
// Debian 12) takes no block from the per-thread cache that malloc and
// free share, and a walk over a key store makes and frees pairs by the
// ten thousand.
void *zeroed(size_t n);

// Size of the value before padding; false when it cannot be a record.
bool valueSize(const Value &v, uint64_t *vsize);
// A new unlinked node for NAME and V; 0, EINVAL or ENOMEM.
int buildNode(Node **out, Span name, const Value &v);
int cloneNode(const Node *src, Node **out);
void freeNode(Node *n);

// Lists: a new header with its bookkeeping, an image inside a record made
// into a list, and the teardown of both.
int newList(nvlist_t **out, uint32_t nvflag);
int initImage(nvlist_t *img, uint32_t nvflag);
void clearPairs(ListPriv *priv);
void releaseImage(nvlist_t *img);
int copyPairs(const nvlist_t *src, nvlist_t *dst);

inline void append(ListPriv *priv, Node *n)
{
	n->owner = priv;
	n->next = nullptr;
	n->prev = priv->tail;
	if (priv->tail != nullptr)
		priv->tail->next = n;
	else
		priv->head = n;
	priv->tail = n;
}

void unlink(ListPriv *priv, Node *n);

// The children of a list-valued pair (none for other types).
inline uint32_t childCount(const nvpair_t *p)
{
	if (p->nvp_type == DATA_TYPE_NVLIST)
		return 1;
	if (p->nvp_type == DATA_TYPE_NVLIST_ARRAY)
		return uint32_t(p->nvp_value_elem);
	return 0;
}

nvlist_t *child(const nvpair_t *p, uint32_t i);

// Deepest nesting below L (0 for a list with no nested list), capped just
// past kMaxDepth.
int depthBelow(const nvlist_t *l);

// Encoders and decoders. Sizes are exact stream lengths.
uint64_t nativeSize(const nvlist_t *l);
void nativeEncode(const nvlist_t *l, unsigned char *buf);
int nativeDecode(const unsigned char *buf, size_t len, nvlist_t *l);
uint64_t xdrSize(const nvlist_t *l);
void xdrEncode(const nvlist_t *l, unsigned char *buf, size_t len);
int xdrDecode(const unsigned char *buf, size_t len, nvlist_t *l);

} // namespace nvimpl

#endif
