// The native stream: pair records as they sit in memory, in host byte order.
//
// The decoder reads untrusted bytes at any alignment. It copies every field
// out before use and checks each size, count and string against the record
// and the buffer; the records it builds are laid out afresh, so nothing of
// the input's padding or pointer slots survives.
#include "nvpair_impl.h"

#include <errno.h>
#include <string.h>

#include <new>

namespace nvimpl {

static uint64_t nativeBody(const nvlist_t *l)
{
	uint64_t size = 4; // end marker
	for (const Node *n = privOf(l)->head; n != nullptr; n = n->next) {
		const nvpair_t *p = recordOf(n);
		size += uint64_t(p->nvp_size);
		uint32_t count = childCount(p);
		for (uint32_t i = 0; i < count; i++)
			size += nativeBody(child(p, i));
	}
	return size;
}

uint64_t nativeSize(const nvlist_t *l)
{
	return 12 + nativeBody(l);
}

// A list image as the stream carries it: no private pointer, no flags.
static void putImage(unsigned char *at, const nvlist_t *img)
{
	nvlist_t out{};
	out.nvl_version = img->nvl_version;
	out.nvl_nvflag = img->nvl_nvflag;
	memcpy(at, &out, sizeof out);
}

static unsigned char *encodeBody(const nvlist_t *l, unsigned char *at)
{
	for (const Node *n = privOf(l)->head; n != nullptr; n = n->next) {
		const nvpair_t *p = recordOf(n);
		size_t size = size_t(p->nvp_size);
		memcpy(at, p, size);
		unsigned char *v = at + valueOffset(size_t(p->nvp_name_sz));
		size_t elems = size_t(p->nvp_value_elem);
		if (p->nvp_type == DATA_TYPE_STRING_ARRAY || p->nvp_type == DATA_TYPE_NVLIST_ARRAY)
			memset(v, 0, 8 * elems);
		uint32_t count = childCount(p);
		for (uint32_t i = 0; i < count; i++) {
			const nvlist_t *c = child(p, i);
			size_t off = size_t(reinterpret_cast<const char *>(c) - reinterpret_cast<const char *>(p));
			putImage(at + off, c);
		}
		at += size;
		for (uint32_t i = 0; i < count; i++)
			at = encodeBody(child(p, i), at);
	}
	memset(at, 0, 4);
	return at + 4;
}

void nativeEncode(const nvlist_t *l, unsigned char *buf)
{
	buf[0] = NV_ENCODE_NATIVE;
	buf[1] = kHostEndian;
	buf[2] = buf[3] = 0;
	memcpy(buf + 4, &l->nvl_version, 4);
	memcpy(buf + 8, &l->nvl_nvflag, 4);
	encodeBody(l, buf + 12);
}

namespace {

struct Reader {
	const unsigned char *buf;
	size_t len;
	size_t off;
};

int32_t get32(const unsigned char *at)
{
	int32_t v;
	memcpy(&v, at, 4);
	return v;
}

// Checks one record against the rules and fills V with spans into it.
// STRS has room for every string of a string array (caller sized it).
int checkRecord(const unsigned char *rec, size_t size, Span *name, Value *v, Span **strs)
{
	int16_t nameSz;
	int32_t nelem, type;
	memcpy(&nameSz, rec + 4, 2);
	memcpy(&nelem, rec + 8, 4);
	memcpy(&type, rec + 12, 4);
	if (nameSz <= 0 || sizeof(nvpair_t) + size_t(nameSz) > size)
		return EFAULT;
	const char *nm = reinterpret_cast<const char *>(rec) + sizeof(nvpair_t);
	if (nm[nameSz - 1] != '\0' || memchr(nm, 0, size_t(nameSz - 1)) != nullptr)
		return EFAULT;
	*name = Span{nm, size_t(nameSz - 1)};

	TypeInfo ti;
	if (!typeInfo(type, &ti) || nelem < 0)
		return EFAULT;
	size_t voff = valueOffset(size_t(nameSz));
	if (voff > size)
		return EFAULT;
	const unsigned char *val = rec + voff;
	size_t room = size - voff;
	uint64_t n = uint64_t(nelem);
	*v = Value{data_type_t(type), n, nullptr, nullptr, nullptr};

	switch (ti.kind) {
	case Kind::Flag:
	case Kind::Fixed:
	case Kind::List:
		break;
	case Kind::FixedArray:
		if (n * ti.elemSize > room)
			return EFAULT;
		break;
	case Kind::ListArray:
		if (n * (8 + sizeof(nvlist_t)) > room)
			return EFAULT;
		break;
	case Kind::String: {
		const void *end = memchr(val, 0, room);
		if (end == nullptr)
			return EFAULT;
		(*strs)[0] = Span{reinterpret_cast<const char *>(val),
		    size_t(static_cast<const unsigned char *>(end) - val)};
		v->strs = *strs;
		break;
	}
	case Kind::StringArray: {
		if (8 * n > room)
			return EFAULT;
		size_t at = 8 * size_t(n);
		for (size_t i = 0; i < n; i++) {
			const void *end = at < room ? memchr(val + at, 0, room - at) : nullptr;
			if (end == nullptr)
				return EFAULT;
			size_t len = size_t(static_cast<const unsigned char *>(end) - (val + at));
			(*strs)[i] = Span{reinterpret_cast<const char *>(val + at), len};
			at += len + 1;
		}
		v->strs = *strs;
		break;
	}
	}
	uint64_t vsize;
	if (!valueSize(*v, &vsize) || valueOffset(size_t(nameSz)) + align8(vsize) != size)
		return EFAULT;
	if (ti.kind == Kind::Fixed || ti.kind == Kind::FixedArray)
		v->data = val;
	if (type == DATA_TYPE_BOOLEAN_VALUE || type == DATA_TYPE_BOOLEAN_ARRAY) {
		for (size_t i = 0; i < n; i++) {
			int32_t b = get32(val + 4 * i);
			if (b != 0 && b != 1)
				return EFAULT;
		}
	}
	return 0;
}

int decodeBody(Reader &r, nvlist_t *l, int depth)
{
	for (;;) {
		if (r.len - r.off < 4)
			return EFAULT;
		int32_t size = get32(r.buf + r.off);
		if (size == 0) {
			r.off += 4;
			return 0;
		}
		if (size < 24 || size % 8 != 0 || size_t(size) > r.len - r.off)
			return EFAULT;
		const unsigned char *rec = r.buf + r.off;
		int32_t nelem = get32(rec + 8);
		// A string array has at most one string per byte of its record.
		Span one;
		Span *strs = &one;
		bool many = get32(rec + 12) == DATA_TYPE_STRING_ARRAY && nelem > 1;
		if (many) {
			if (size_t(nelem) > size_t(size))
				return EFAULT;
			strs = new (std::nothrow) Span[size_t(nelem)];
			if (strs == nullptr)
				return ENOMEM;
		}
		Span name;
		Value v;
		int rc = checkRecord(rec, size_t(size), &name, &v, &strs);
		Node *node = nullptr;
		if (rc == 0)
			rc = buildNode(&node, name, v);
		if (many)
			delete[] strs;
		if (rc != 0)
			return rc == EINVAL ? EFAULT : rc;

		nvpair_t *p = recordOf(node);
		uint32_t count = childCount(p);
		for (uint32_t i = 0; i < count; i++) {
			const unsigned char *img = rec + (reinterpret_cast<char *>(child(p, i)) -
			    reinterpret_cast<char *>(p));
			if (get32(img) != NV_VERSION) {
				freeNode(node);
				return ENOTSUP;
			}
			memcpy(&child(p, i)->nvl_nvflag, img + 4, 4);
		}
		append(privOf(l), node);
		r.off += size_t(size);
		if (count > 0 && depth + 1 > kMaxDepth)
			return EINVAL;
		for (uint32_t i = 0; i < count; i++) {
			rc = decodeBody(r, child(p, i), depth + 1);
			if (rc != 0)
				return rc;
		}
	}
}

} // namespace

int nativeDecode(const unsigned char *buf, size_t len, nvlist_t *l)
{
	if (buf[1] != kHostEndian)
		return ENOTSUP;
	if (len < 12)
		return EFAULT;
	memcpy(&l->nvl_version, buf + 4, 4);
	memcpy(&l->nvl_nvflag, buf + 8, 4);
	Reader r{buf, len, 12};
	return decodeBody(r, l, 0);
}

} // namespace nvimpl
