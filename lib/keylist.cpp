/*
 * The masked listing writes the text that nvlist_print() would write for
 * a copy of the list in which every value whose name is not declared
 * public has become the mask string, without making that copy: it walks
 * the list and formats each line into one buffer, which goes out in one
 * write. A secret value is never read, only its name and type.
 *
 * The form, line by line, is nvlist_print()'s: "nvlist version: N" at the
 * list's depth in tabs, then each pair one tab deeper as "name = value",
 * array elements separated by blanks, an empty array as a bare empty
 * line, a nested list framed by "(embedded nvlist)" and "(end name)", a
 * list array by "(array of embedded nvlists)" and "(start name[i])" /
 * "(end name[i])", each followed by an empty line. Every pair prints,
 * in order, several of one name included. The listing tests hold this
 * against nvlist_print() itself for every type.
 */
#include "keylist.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <keyattr.h>
#include <textescape.h>

namespace {

// The text being built; on a failed allocation it stops growing and the
// listing reports ENOMEM.
struct Text {
	char *p;
	size_t n;
	size_t cap;
	bool failed;
	char *stack; // the first buffer, not to be freed
};

// Moves the text to a buffer with room for MORE bytes after it.
bool
grow(Text *t, size_t more)
{
	size_t cap = t->cap ? t->cap : 2048;
	while (cap - t->n < more) {
		if (cap > SIZE_MAX / 2) {
			t->failed = true;
			return false;
		}
		cap *= 2;
	}
	char *p = static_cast<char *>(t->p == t->stack ? malloc(cap) : realloc(t->p, cap));
	if (p == nullptr) {
		t->failed = true;
		return false;
	}
	if (t->p == t->stack)
		memcpy(p, t->p, t->n);
	t->p = p;
	t->cap = cap;
	return true;
}

// Room for MORE bytes: asked a few times for every pair, so the common
// case is a comparison where it is asked. The writers below are inline
// too: most of what they write is a constant of known length.
inline bool
reserve(Text *t, size_t more)
{
	if (t->failed)
		return false;
	return t->cap - t->n >= more || grow(t, more);
}

inline void
put(Text *t, const char *s, size_t len)
{
	if (reserve(t, len)) {
		memcpy(t->p + t->n, s, len);
		t->n += len;
	}
}

inline void
puts0(Text *t, const char *s)
{
	put(t, s, strlen(s));
}

// Stored text (a pair's name, a string value): its control bytes as
// escapes, so that a label cannot steer the terminal or end the line and
// forge the next.
void
putText(Text *t, const char *s)
{
	size_t len = strlen(s);
	size_t shown = escapeControlsTo(s, len, nullptr);
	if (reserve(t, shown)) {
		escapeControlsTo(s, len, t->p + t->n);
		t->n += shown;
	}
}

inline void
putc1(Text *t, char c)
{
	if (reserve(t, 1))
		t->p[t->n++] = c;
}

inline void
tabs(Text *t, int depth)
{
	if (reserve(t, (size_t)depth)) {
		memset(t->p + t->n, '\t', (size_t)depth);
		t->n += (size_t)depth;
	}
}

const char hexDigits[] = "0123456789abcdef";

// "0x" and V in hexadecimal, at least MINDIGITS digits ("%#x" would print
// a bare "0" for zero, the library's format prints "0x0").
void
putHex(Text *t, uint64_t v, int minDigits)
{
	char buf[2 + 16];
	int digits = 1;
	while (digits < 16 && (v >> (4 * digits)) != 0)
		digits++;
	if (digits < minDigits)
		digits = minDigits;
	buf[0] = '0';
	buf[1] = 'x';
	for (int i = 0; i < digits; i++)
		buf[2 + i] = hexDigits[(v >> (4 * (digits - 1 - i))) & 0xf];
	put(t, buf, 2 + (size_t)digits);
}

void
putDecimal(Text *t, int64_t v)
{
	char buf[24];
	char *end = buf + sizeof buf, *s = end;
	// In unsigned arithmetic, so that the most negative value negates.
	uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
	do {
		*--s = (char)('0' + u % 10);
		u /= 10;
	} while (u != 0);
	if (v < 0)
		*--s = '-';
	put(t, s, (size_t)(end - s));
}

// Each byte's text after a blank: " 0x" and one or two hex digits, as
// "0x%x" prints it (uint8) or always two, as "0x%2.2x" does (byte). An
// entry is 8 bytes, copied whole: what follows the text is overwritten
// by the next element or left past the end of the text.
struct alignas(8) ByteText {
	char s[8];
};
struct ByteTable {
	ByteText oneOrTwo[256];
	ByteText two[256];
};

ByteTable
makeByteTable()
{
	ByteTable t;
	for (int v = 0; v < 256; v++) {
		ByteText a = {{' ', '0', 'x', hexDigits[v >> 4], hexDigits[v & 0xf]}};
		t.two[v] = a;
		if (v < 16) {
			a.s[3] = hexDigits[v];
			a.s[4] = '\0';
		}
		t.oneOrTwo[v] = a;
	}
	return t;
}

const ByteTable byteTable = makeByteTable();

// The elements of a uint8 or byte array, blank-separated: one bound check
// and one table entry a byte, no call. Every copy is of a whole entry,
// within the room reserved: 5 bytes an element and 3 spare.
void
putByteArray(Text *t, const uchar_t *a, uint_t n, bool twoDigits)
{
	if (n == 0 || !reserve(t, (size_t)n * 5 + 3))
		return;
	const ByteText *tab = twoDigits ? byteTable.two : byteTable.oneOrTwo;
	char *o = t->p + t->n;
	// The first element without its blank.
	memcpy(o, tab[a[0]].s + 1, 7);
	o += twoDigits || a[0] > 0xf ? 4 : 3;
	if (twoDigits) {
		for (uint_t i = 1; i < n; i++) {
			memcpy(o, tab[a[i]].s, 8);
			o += 5;
		}
	} else {
		for (uint_t i = 1; i < n; i++) {
			memcpy(o, tab[a[i]].s, 8);
			o += 4 + (a[i] > 0xf);
		}
	}
	t->n = (size_t)(o - t->p);
}

int printList(Text *t, nvlist_t *nvl, int depth);

enum Shown { SHOWN, EMPTY_ARRAY, UNKNOWN_TYPE };

// A value of a public pair that is no list. An empty array prints
// nothing here; a type that this listing does not know prints masked, as
// it could hold anything.
Shown
putValue(Text *t, nvpair_t *p)
{
	uint_t n = 0;
	switch (nvpair_type(p)) {
	case DATA_TYPE_BOOLEAN:
		putc1(t, '1');
		return SHOWN;
#define SCALAR(T, ctype, fn, print)              \
	case DATA_TYPE_##T: {                        \
		ctype v;                                 \
		if (nvpair_value_##fn(p, &v) != 0)       \
			return UNKNOWN_TYPE;                 \
		print;                                   \
		return SHOWN;                            \
	}
	SCALAR(BOOLEAN_VALUE, boolean_t, boolean_value, putDecimal(t, (int32_t)v))
	SCALAR(BYTE, uchar_t, byte, putHex(t, v, 2))
	SCALAR(INT8, int8_t, int8, putDecimal(t, v))
	SCALAR(UINT8, uint8_t, uint8, putHex(t, v, 1))
	SCALAR(INT16, int16_t, int16, putDecimal(t, v))
	SCALAR(UINT16, uint16_t, uint16, putHex(t, v, 1))
	SCALAR(INT32, int32_t, int32, putDecimal(t, v))
	SCALAR(UINT32, uint32_t, uint32, putHex(t, v, 1))
	SCALAR(INT64, int64_t, int64, putDecimal(t, v))
	SCALAR(UINT64, uint64_t, uint64, putHex(t, v, 1))
	SCALAR(HRTIME, hrtime_t, hrtime, putHex(t, (uint64_t)v, 1))
#undef SCALAR
	case DATA_TYPE_DOUBLE: {
		double v;
		if (nvpair_value_double(p, &v) != 0)
			return UNKNOWN_TYPE;
		// Rare enough for the C library's own conversion.
		char buf[512];
		int len = snprintf(buf, sizeof buf, "0x%f", v);
		if (len < 0 || (size_t)len >= sizeof buf) {
			t->failed = true;
			return SHOWN;
		}
		put(t, buf, (size_t)len);
		return SHOWN;
	}
	case DATA_TYPE_STRING: {
		const char *v;
		if (nvpair_value_string(p, &v) != 0)
			return UNKNOWN_TYPE;
		putText(t, v);
		return SHOWN;
	}
	case DATA_TYPE_BYTE_ARRAY: {
		uchar_t *a;
		if (nvpair_value_byte_array(p, &a, &n) != 0)
			return UNKNOWN_TYPE;
		putByteArray(t, a, n, true);
		return n > 0 ? SHOWN : EMPTY_ARRAY;
	}
	case DATA_TYPE_UINT8_ARRAY: {
		uint8_t *a;
		if (nvpair_value_uint8_array(p, &a, &n) != 0)
			return UNKNOWN_TYPE;
		putByteArray(t, a, n, false);
		return n > 0 ? SHOWN : EMPTY_ARRAY;
	}
#define ARRAY(T, ctype, fn, print)                         \
	case DATA_TYPE_##T##_ARRAY: {                          \
		ctype *a;                                          \
		if (nvpair_value_##fn##_array(p, &a, &n) != 0)     \
			return UNKNOWN_TYPE;                           \
		for (uint_t i = 0; i < n; i++) {                   \
			if (i > 0)                                     \
				putc1(t, ' ');                             \
			ctype v = a[i];                                \
			print;                                         \
		}                                                  \
		return n > 0 ? SHOWN : EMPTY_ARRAY;                \
	}
	ARRAY(BOOLEAN, boolean_t, boolean, putDecimal(t, (int32_t)v))
	ARRAY(INT8, int8_t, int8, putDecimal(t, v))
	ARRAY(INT16, int16_t, int16, putDecimal(t, v))
	ARRAY(UINT16, uint16_t, uint16, putHex(t, v, 1))
	ARRAY(INT32, int32_t, int32, putDecimal(t, v))
	ARRAY(UINT32, uint32_t, uint32, putHex(t, v, 1))
	ARRAY(INT64, int64_t, int64, putDecimal(t, v))
	ARRAY(UINT64, uint64_t, uint64, putHex(t, v, 1))
	ARRAY(STRING, char *, string, putText(t, v))
#undef ARRAY
	default:
		return UNKNOWN_TYPE;
	}
}

int
printPair(Text *t, nvpair_t *p, int depth)
{
	const char *name = nvpair_name(p);
	data_type_t type = nvpair_type(p);
	if (type == DATA_TYPE_NVLIST) {
		nvlist_t *child;
		if (nvpair_value_nvlist(p, &child) != 0)
			return EINVAL;
		tabs(t, depth + 1);
		putText(t, name);
		puts0(t, " = (embedded nvlist)\n");
		int rc = printList(t, child, depth + 1);
		if (rc != 0)
			return rc;
		tabs(t, depth + 1);
		puts0(t, "(end ");
		putText(t, name);
		puts0(t, ")\n\n");
		return 0;
	}
	if (type == DATA_TYPE_NVLIST_ARRAY) {
		nvlist_t **kids;
		uint_t n;
		if (nvpair_value_nvlist_array(p, &kids, &n) != 0)
			return EINVAL;
		tabs(t, depth + 1);
		putText(t, name);
		puts0(t, " = (array of embedded nvlists)\n");
		for (uint_t i = 0; i < n; i++) {
			char index[16];
			int len = snprintf(index, sizeof index, "[%u])\n", i);
			tabs(t, depth + 1);
			puts0(t, "(start ");
			putText(t, name);
			put(t, index, (size_t)len);
			int rc = printList(t, kids[i], depth + 1);
			if (rc != 0)
				return rc;
			tabs(t, depth + 1);
			puts0(t, "(end ");
			putText(t, name);
			put(t, index, (size_t)len);
		}
		putc1(t, '\n');
		return 0;
	}
	size_t lineStart = t->n;
	tabs(t, depth + 1);
	putText(t, name);
	put(t, " = ", 3);
	Shown shown = keyattr_is_public(name) ? putValue(t, p) : UNKNOWN_TYPE;
	if (t->failed)
		return ENOMEM;
	if (shown == EMPTY_ARRAY)
		t->n = lineStart; // a bare empty line instead
	else if (shown == UNKNOWN_TYPE)
		puts0(t, KEYLIST_MASK);
	putc1(t, '\n');
	return 0;
}

int
printList(Text *t, nvlist_t *nvl, int depth)
{
	if (nvl == nullptr)
		return EINVAL;
	tabs(t, depth);
	puts0(t, "nvlist version: ");
	putDecimal(t, nvl->nvl_version);
	putc1(t, '\n');
	for (nvpair_t *p = nvlist_next_nvpair(nvl, nullptr); p != nullptr; p = nvlist_next_nvpair(nvl, p)) {
		int rc = printPair(t, p, depth);
		if (rc != 0)
			return rc;
	}
	return t->failed ? ENOMEM : 0;
}

} // namespace

int
printKeyList(FILE *fp, nvlist_t *nvl)
{
	// A key's listing fits on the stack; a larger one moves to the heap.
	char first[8192];
	Text t = {first, 0, sizeof first, false, first};
	int rc = printList(&t, nvl, 0);
	if (rc == 0 && t.failed)
		rc = ENOMEM;
	if (rc == 0 && t.n > 0)
		fwrite(t.p, 1, t.n, fp);
	if (t.p != t.stack)
		free(t.p);
	return rc;
}
