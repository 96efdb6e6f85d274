// The XDR stream: big-endian 4-byte units, the same on every host except
// for single-byte values, which go through the host's plain char (signed on
// x86_64, unsigned on s390x) as the system library does.
#include "nvpair_impl.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <new>

namespace nvimpl {

namespace {

// Types whose XDR value starts with an element count.
bool counted(int type)
{
	switch (type) {
	case DATA_TYPE_BOOLEAN_ARRAY:
	case DATA_TYPE_INT8_ARRAY:
	case DATA_TYPE_UINT8_ARRAY:
	case DATA_TYPE_INT16_ARRAY:
	case DATA_TYPE_UINT16_ARRAY:
	case DATA_TYPE_INT32_ARRAY:
	case DATA_TYPE_UINT32_ARRAY:
	case DATA_TYPE_INT64_ARRAY:
	case DATA_TYPE_UINT64_ARRAY:
		return true;
	default:
		return false;
	}
}

// Width of one element in the stream.
size_t unit(unsigned elemSize) { return elemSize == 8 ? 8 : 4; }

uint64_t listSize(const nvlist_t *l);

// The pair's size as the encoder announces it. A counted array with no
// elements still counts its count word, though none is written.
uint64_t pairSize(const nvpair_t *p)
{
	uint64_t size = 8 + 4 + align4(size_t(p->nvp_name_sz) - 1) + 8;
	TypeInfo ti;
	typeInfo(p->nvp_type, &ti);
	uint64_t n = uint64_t(p->nvp_value_elem);
	const char *v = valueOf(p);
	switch (ti.kind) {
	case Kind::Flag: break;
	case Kind::Fixed: size += unit(ti.elemSize); break;
	case Kind::FixedArray:
		if (p->nvp_type == DATA_TYPE_BYTE_ARRAY)
			size += align4(size_t(n));
		else
			size += 4 + n * unit(ti.elemSize);
		break;
	case Kind::String: size += 4 + align4(strlen(v)); break;
	case Kind::StringArray: {
		char *const *s = reinterpret_cast<char *const *>(v);
		for (uint64_t i = 0; i < n; i++)
			size += 4 + align4(strlen(s[i]));
		break;
	}
	case Kind::List:
	case Kind::ListArray:
		for (uint32_t i = 0; i < childCount(p); i++)
			size += listSize(child(p, i));
		break;
	}
	return size;
}

uint64_t listSize(const nvlist_t *l)
{
	uint64_t size = 8 + 8; // version and nvflag, end marker
	for (const Node *n = privOf(l)->head; n != nullptr; n = n->next)
		size += pairSize(recordOf(n));
	return size;
}

struct Writer {
	unsigned char *at;
	unsigned char *end;
	void put32(uint32_t v)
	{
		if (end - at < 4)
			return;
		at[0] = uint8_t(v >> 24);
		at[1] = uint8_t(v >> 16);
		at[2] = uint8_t(v >> 8);
		at[3] = uint8_t(v);
		at += 4;
	}
	void put64(uint64_t v)
	{
		put32(uint32_t(v >> 32));
		put32(uint32_t(v));
	}
	void putBytes(const void *p, size_t n)
	{
		size_t padded = align4(n);
		if (size_t(end - at) < padded)
			return;
		memcpy(at, p, n);
		memset(at + n, 0, padded - n);
		at += padded;
	}
	void putString(const char *s)
	{
		size_t n = strlen(s);
		put32(uint32_t(n));
		putBytes(s, n);
	}
};

// A byte widened the way the host's plain char widens it.
uint32_t fromChar(uint8_t b)
{
	int32_t v = (CHAR_MIN < 0 && b >= 0x80) ? int32_t(b) - 256 : int32_t(b);
	return uint32_t(v);
}

// One element of a fixed type at V, as its stream unit.
void putElem(Writer &w, int type, const char *v)
{
	switch (type) {
	case DATA_TYPE_BYTE:
	case DATA_TYPE_INT8:
	case DATA_TYPE_UINT8:
	case DATA_TYPE_INT8_ARRAY:
	case DATA_TYPE_UINT8_ARRAY:
		w.put32(fromChar(uint8_t(*v)));
		return;
	case DATA_TYPE_INT16:
	case DATA_TYPE_INT16_ARRAY: {
		int16_t x;
		memcpy(&x, v, 2);
		w.put32(uint32_t(int32_t(x)));
		return;
	}
	case DATA_TYPE_UINT16:
	case DATA_TYPE_UINT16_ARRAY: {
		uint16_t x;
		memcpy(&x, v, 2);
		w.put32(x);
		return;
	}
	default: break;
	}
	TypeInfo ti;
	typeInfo(type, &ti);
	if (ti.elemSize == 4) {
		uint32_t x;
		memcpy(&x, v, 4);
		w.put32(x);
	} else {
		uint64_t x;
		memcpy(&x, v, 8);
		w.put64(x);
	}
}

void encodeList(Writer &w, const nvlist_t *l);

void encodePair(Writer &w, const nvpair_t *p)
{
	w.put32(uint32_t(pairSize(p)));
	w.put32(uint32_t(p->nvp_size));
	w.putString(nameOf(p));
	w.put32(uint32_t(p->nvp_type));
	w.put32(uint32_t(p->nvp_value_elem));
	size_t n = size_t(p->nvp_value_elem);
	if (n == 0)
		return;
	TypeInfo ti;
	typeInfo(p->nvp_type, &ti);
	const char *v = valueOf(p);
	switch (ti.kind) {
	case Kind::Flag: break;
	case Kind::Fixed: putElem(w, p->nvp_type, v); break;
	case Kind::FixedArray:
		if (p->nvp_type == DATA_TYPE_BYTE_ARRAY) {
			w.putBytes(v, n);
			break;
		}
		w.put32(uint32_t(n));
		for (size_t i = 0; i < n; i++)
			putElem(w, p->nvp_type, v + i * ti.elemSize);
		break;
	case Kind::String: w.putString(v); break;
	case Kind::StringArray: {
		char *const *s = reinterpret_cast<char *const *>(v);
		for (size_t i = 0; i < n; i++)
			w.putString(s[i]);
		break;
	}
	case Kind::List:
	case Kind::ListArray:
		for (uint32_t i = 0; i < childCount(p); i++)
			encodeList(w, child(p, i));
		break;
	}
}

void encodeList(Writer &w, const nvlist_t *l)
{
	w.put32(uint32_t(l->nvl_version));
	w.put32(l->nvl_nvflag);
	for (const Node *n = privOf(l)->head; n != nullptr; n = n->next)
		encodePair(w, recordOf(n));
	w.put32(0);
	w.put32(0);
}

uint32_t be32(const unsigned char *p)
{
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Reader {
	const unsigned char *at;
	const unsigned char *end;
	size_t left() const { return size_t(end - at); }
	bool get32(uint32_t *v)
	{
		if (left() < 4)
			return false;
		*v = be32(at);
		at += 4;
		return true;
	}
	bool get64(uint64_t *v)
	{
		uint32_t hi, lo;
		if (!get32(&hi) || !get32(&lo))
			return false;
		*v = uint64_t(hi) << 32 | lo;
		return true;
	}
	// A string of at most MAX bytes, with no NUL inside.
	bool getString(Span *s, size_t max)
	{
		uint32_t n;
		if (!get32(&n) || n > max || align4(n) > left())
			return false;
		const char *p = reinterpret_cast<const char *>(at);
		if (memchr(p, 0, n) != nullptr)
			return false;
		*s = Span{p, n};
		at += align4(n);
		return true;
	}
};

// N elements of a fixed type from the stream into the record at V, after
// one bound check: a modulus of 256 bytes is 256 stream units, and a call
// and a check per unit would cost more than the copy itself. False for a
// stream too short or a boolean that is neither 0 nor 1.
bool getElems(Reader &r, int type, unsigned elemSize, size_t n, char *v)
{
	size_t u = unit(elemSize);
	if (n > r.left() / u)
		return false;
	const unsigned char *s = r.at;
	switch (elemSize) {
	case 1: {
		// The unit's low byte; the widening of the encoder is not checked.
		// Four at a time, so that the loop's own work does not dominate.
		size_t i = 0;
		for (; i + 4 <= n; i += 4) {
			v[i] = char(s[4 * i + 3]);
			v[i + 1] = char(s[4 * i + 7]);
			v[i + 2] = char(s[4 * i + 11]);
			v[i + 3] = char(s[4 * i + 15]);
		}
		for (; i < n; i++)
			v[i] = char(s[4 * i + 3]);
		break;
	}
	case 2:
		for (size_t i = 0; i < n; i++) {
			uint16_t h = uint16_t(s[4 * i + 2] << 8 | s[4 * i + 3]);
			memcpy(v + 2 * i, &h, 2);
		}
		break;
	case 4: {
		bool boolean = type == DATA_TYPE_BOOLEAN_VALUE || type == DATA_TYPE_BOOLEAN_ARRAY;
		for (size_t i = 0; i < n; i++) {
			uint32_t x = be32(s + 4 * i);
			if (boolean && x > 1)
				return false;
			memcpy(v + 4 * i, &x, 4);
		}
		break;
	}
	default:
		for (size_t i = 0; i < n; i++) {
			uint64_t x = uint64_t(be32(s + 8 * i)) << 32 | be32(s + 8 * i + 4);
			memcpy(v + 8 * i, &x, 8);
		}
		break;
	}
	r.at += n * u;
	return true;
}

int decodeList(Reader &r, nvlist_t *l, int depth, bool top);

// Reads one pair after its two size words; DECODE is the announced record size.
int decodePair(Reader &r, nvlist_t *l, uint32_t decode, int depth)
{
	Span name;
	uint32_t type, nelem32;
	if (!r.getString(&name, kMaxNameSize - 1) || !r.get32(&type) || !r.get32(&nelem32))
		return EFAULT;
	TypeInfo ti;
	if (!typeInfo(int32_t(type), &ti) || nelem32 > INT32_MAX)
		return EFAULT;
	size_t n = nelem32;
	// Every element takes at least 4 stream bytes (a byte array: 1), so
	// counts are bounded by what is left before anything is allocated.
	size_t minUnit = type == DATA_TYPE_BYTE_ARRAY ? 1 : ti.kind == Kind::ListArray ? 16 : 4;
	if (n > r.left() / minUnit)
		return EFAULT;
	if (counted(int32_t(type)) && n > 0) {
		uint32_t count;
		if (!r.get32(&count) || count != n)
			return EFAULT;
	}
	Value v{data_type_t(type), n, nullptr, nullptr, nullptr};
	Span one;
	Span *strs = nullptr;
	if (ti.kind == Kind::String || ti.kind == Kind::StringArray) {
		if (n > 1)
			strs = new (std::nothrow) Span[n];
		else
			strs = &one;
		if (strs == nullptr)
			return ENOMEM;
		for (size_t i = 0; i < n; i++)
			if (!r.getString(&strs[i], INT32_MAX)) {
				if (strs != &one)
					delete[] strs;
				return EFAULT;
			}
		v.strs = n > 0 ? strs : nullptr;
	}
	uint64_t vsize;
	int rc = 0;
	if (!valueSize(v, &vsize) || valueOffset(name.len + 1) + align8(vsize) != decode)
		rc = EFAULT;
	Node *node = nullptr;
	if (rc == 0)
		rc = buildNode(&node, name, v);
	if (strs != nullptr && strs != &one)
		delete[] strs;
	if (rc != 0)
		return rc == EINVAL ? EFAULT : rc;
	nvpair_t *p = recordOf(node);
	append(privOf(l), node);

	char *val = valueOf(p);
	if (ti.kind == Kind::Fixed || ti.kind == Kind::FixedArray) {
		if (type == DATA_TYPE_BYTE_ARRAY) {
			if (align4(n) > r.left())
				return EFAULT;
			memcpy(val, r.at, n);
			r.at += align4(n);
		} else if (!getElems(r, int32_t(type), ti.elemSize, n, val)) {
			return EFAULT;
		}
	}
	uint32_t count = childCount(p);
	if (count > 0 && depth + 1 > kMaxDepth)
		return EINVAL;
	for (uint32_t i = 0; i < count; i++) {
		rc = decodeList(r, child(p, i), depth + 1, false);
		if (rc != 0)
			return rc;
	}
	return 0;
}

int decodeList(Reader &r, nvlist_t *l, int depth, bool top)
{
	uint32_t version, nvflag;
	if (!r.get32(&version) || !r.get32(&nvflag))
		return EFAULT;
	if (!top && version != NV_VERSION)
		return ENOTSUP;
	l->nvl_version = int32_t(version);
	l->nvl_nvflag = nvflag;
	for (;;) {
		uint32_t encode, decode;
		if (!r.get32(&encode) || !r.get32(&decode))
			return EFAULT;
		if (decode == 0)
			return 0;
		int rc = decodePair(r, l, decode, depth);
		if (rc != 0)
			return rc;
	}
}

} // namespace

uint64_t xdrSize(const nvlist_t *l)
{
	return 4 + listSize(l);
}

void xdrEncode(const nvlist_t *l, unsigned char *buf, size_t len)
{
	// Announced sizes can run past what is written (empty counted arrays);
	// the tail is zeros, never stale bytes.
	memset(buf, 0, len);
	buf[0] = NV_ENCODE_XDR;
	buf[1] = kHostEndian;
	Writer w{buf + 4, buf + len};
	encodeList(w, l);
}

int xdrDecode(const unsigned char *buf, size_t len, nvlist_t *l)
{
	if (reinterpret_cast<uintptr_t>(buf) % 4 != 0)
		return EFAULT;
	Reader r{buf + 4, buf + len};
	return decodeList(r, l, 0, true);
}

} // namespace nvimpl
