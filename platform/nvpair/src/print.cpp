// nvlist_print: the list as text, one pair a line, tabs for depth.
#include "nvpair_impl.h"

#include <string.h>

using namespace nvimpl;

// Writes a list to a stdio stream while walking it, with no buffer in between. nvlist_print turns
// away null arguments and a list without private data, then printList takes the pairs in list
// order, hands fixed-size values to printElem and calls itself for child lists one level deeper.
// Write errors are not reported, and the list is only read.
static void indent(FILE *fp, int depth)
{
	for (int i = 0; i < depth; i++)
		fputc('\t', fp);
}

// One element of a fixed type, in its type's own format.
static void printElem(FILE *fp, data_type_t type, const char *v)
{
	// One-byte values are read in place and return here; wider ones go through memcpy below, so v
	// needs no alignment. The two byte formats differ: 5 prints as 0x05 for a byte and 0x5 for a
	// uint8.
	switch (type) {
	case DATA_TYPE_BYTE:
	case DATA_TYPE_BYTE_ARRAY: fprintf(fp, "0x%2.2x", unsigned(uint8_t(*v))); return;
	case DATA_TYPE_INT8:
	case DATA_TYPE_INT8_ARRAY: fprintf(fp, "%d", int(int8_t(*v))); return;
	case DATA_TYPE_UINT8:
	case DATA_TYPE_UINT8_ARRAY: fprintf(fp, "0x%x", unsigned(uint8_t(*v))); return;
	default: break;
	}
	int16_t i16;
	uint16_t u16;
	int32_t i32;
	uint32_t u32;
	int64_t i64;
	uint64_t u64;
	double d;
	switch (type) {
	case DATA_TYPE_INT16:
	case DATA_TYPE_INT16_ARRAY: memcpy(&i16, v, 2); fprintf(fp, "%d", int(i16)); break;
	case DATA_TYPE_UINT16:
	case DATA_TYPE_UINT16_ARRAY: memcpy(&u16, v, 2); fprintf(fp, "0x%x", unsigned(u16)); break;
	case DATA_TYPE_BOOLEAN_VALUE:
	case DATA_TYPE_BOOLEAN_ARRAY:
	case DATA_TYPE_INT32:
	case DATA_TYPE_INT32_ARRAY: memcpy(&i32, v, 4); fprintf(fp, "%d", int(i32)); break;
	case DATA_TYPE_UINT32:
	case DATA_TYPE_UINT32_ARRAY: memcpy(&u32, v, 4); fprintf(fp, "0x%x", unsigned(u32)); break;
	case DATA_TYPE_INT64:
	case DATA_TYPE_INT64_ARRAY: memcpy(&i64, v, 8); fprintf(fp, "%lld", (long long)i64); break;
	case DATA_TYPE_UINT64:
	case DATA_TYPE_UINT64_ARRAY:
	case DATA_TYPE_HRTIME:
		memcpy(&u64, v, 8);
		fprintf(fp, "0x%llx", (unsigned long long)u64);
		break;
	case DATA_TYPE_DOUBLE: memcpy(&d, v, 8); fprintf(fp, "0x%f", d); break;
	default: break;
	}
}

static void printList(FILE *fp, const nvlist_t *l, int depth)
{
	indent(fp, depth);
	fprintf(fp, "nvlist version: %d\n", int(l->nvl_version));
	for (const Node *n = privOf(l)->head; n != nullptr; n = n->next) {
		const nvpair_t *p = recordOf(n);
		const char *name = nameOf(p);
		const char *v = valueOf(p);
		size_t elems = size_t(p->nvp_value_elem);
		TypeInfo ti;
		typeInfo(p->nvp_type, &ti);
		if (ti.kind == Kind::FixedArray || ti.kind == Kind::StringArray) {
			// An empty array leaves a bare empty line.
			if (elems == 0) {
				fputc('\n', fp);
				continue;
			}
		}
		indent(fp, depth + 1);
		fprintf(fp, "%s = ", name);
		switch (ti.kind) {
		case Kind::Flag: fputc('1', fp); break;
		case Kind::Fixed: printElem(fp, p->nvp_type, v); break;
		case Kind::FixedArray:
			for (size_t i = 0; i < elems; i++) {
				if (i > 0)
					fputc(' ', fp);
				// Elements are packed without gaps, so element 3 of a 4-byte type is read at v +
				// 12.
				printElem(fp, p->nvp_type, v + i * ti.elemSize);
			}
			break;
		case Kind::String: fputs(v, fp); break;
		case Kind::StringArray: {
			// The value begins with one pointer per string, set by linkSlots in record.cpp, so no
			// scan for terminators is needed.
			char *const *s = reinterpret_cast<char *const *>(v);
			for (size_t i = 0; i < elems; i++) {
				if (i > 0)
					fputc(' ', fp);
				fputs(s[i], fp);
			}
			break;
		}
		case Kind::List:
			fputs("(embedded nvlist)\n", fp);
			// With depth + 1 the child's version line lines up with this pair's own line, and its
			// pairs sit one tab further in.
			printList(fp, child(p, 0), depth + 1);
			indent(fp, depth + 1);
			fprintf(fp, "(end %s)\n", name);
			break;
		case Kind::ListArray:
			// An empty list array still gets its name and this heading, since the early exit above
			// covers only the other two array kinds.
			fputs("(array of embedded nvlists)\n", fp);
			for (size_t i = 0; i < elems; i++) {
				indent(fp, depth + 1);
				fprintf(fp, "(start %s[%zu])\n", name, i);
				printList(fp, child(p, uint32_t(i)), depth + 1);
				indent(fp, depth + 1);
				fprintf(fp, "(end %s[%zu])\n", name, i);
			}
			break;
		}
		// List kinds have already ended their last line, so for them this newline leaves an empty
		// line.
		fputc('\n', fp);
	}
}

extern "C" void nvlist_print(FILE *fp, nvlist_t *nvl)
{
	if (fp == nullptr || nvl == nullptr || privOf(nvl) == nullptr)
		return;
	printList(fp, nvl, 0);
}
