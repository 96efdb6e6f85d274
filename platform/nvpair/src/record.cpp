// Pair records: building, copying and releasing them, and list bookkeeping.
#include "nvpair_impl.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace nvimpl {

// Builds, copies and frees the nodes that hold a list's pairs. A node is one zeroed block, a Node
// header and then the record with its name and value; child lists lie inside the value as nvlist_t
// images, each with a ListPriv allocated apart. buildNode and cloneNode recurse through copyPairs,
// and freeNode through releaseImage, so a node owns everything below it. Array slots point into
// the node's own block, so a bytewise copy needs linkSlots again.
void *zeroed(size_t n)
{
	void *p = malloc(n);
	// Opaque to the compiler, which would otherwise make the pair a calloc:
	// glibc's calloc costs the key walk about 12% more (BM_Walk10000).
	__asm__ volatile("" : "+r"(p));
	if (p != nullptr)
		memset(p, 0, n);
	return p;
}

// Gives the value's size before padding and checks the element count against the type. *vsize may
// be written even when the result is false, so use it only after true.
bool valueSize(const Value &v, uint64_t *vsize)
{
	TypeInfo ti;
	if (!typeInfo(v.type, &ti) || v.nelem > INT32_MAX)
		return false;
	uint64_t n = v.nelem;
	switch (ti.kind) {
	case Kind::Flag: *vsize = 0; return n == 0;
	case Kind::Fixed: *vsize = ti.elemSize; return n == 1;
	case Kind::FixedArray: *vsize = n * ti.elemSize; return true;
	case Kind::String:
		if (n != 1)
			return false;
		*vsize = v.strs[0].len + 1;
		return true;
	case Kind::StringArray: {
		// One 8-byte slot per string, then the strings with their terminators: "ab" and "c" take
		// 16 + 3 + 2 = 21 bytes.
		uint64_t s = 8 * n;
		for (uint64_t i = 0; i < n; i++) {
			s += v.strs[i].len + 1;
			if (s > INT32_MAX)
				return false;
		}
		*vsize = s;
		return true;
	}
	case Kind::List: *vsize = sizeof(nvlist_t); return n == 1;
	case Kind::ListArray: *vsize = n * (8 + sizeof(nvlist_t)); return true;
	}
	return false;
}

int newList(nvlist_t **out, uint32_t nvflag)
{
	nvlist_t *l = static_cast<nvlist_t *>(zeroed(sizeof(nvlist_t)));
	if (l == nullptr)
		return ENOMEM;
	if (initImage(l, nvflag) != 0) {
		free(l);
		return ENOMEM;
	}
	*out = l;
	return 0;
}

// Overwrites nvl_priv without looking at it, so an image that still owns pairs must go through
// releaseImage first.
int initImage(nvlist_t *img, uint32_t nvflag)
{
	ListPriv *priv = static_cast<ListPriv *>(zeroed(sizeof(ListPriv)));
	if (priv == nullptr)
		return ENOMEM;
	img->nvl_version = NV_VERSION;
	img->nvl_nvflag = nvflag;
	img->nvl_priv = uint64_t(uintptr_t(priv));
	img->nvl_flag = 0;
	img->nvl_pad = 0;
	return 0;
}

void clearPairs(ListPriv *priv)
{
	Node *n = priv->head;
	while (n != nullptr) {
		// freeNode wipes and frees n, so the link has to be read before it.
		Node *next = n->next;
		freeNode(n);
		n = next;
	}
	priv->head = priv->tail = nullptr;
}

// Frees what the image owns, not the image itself. Accepting a null priv lets freeNode run on a
// half-built record, and clearing nvl_priv makes a second call do nothing.
void releaseImage(nvlist_t *img)
{
	ListPriv *priv = privOf(img);
	if (priv == nullptr)
		return;
	clearPairs(priv);
	free(priv);
	img->nvl_priv = 0;
}

// Adds clones behind whatever dst already holds. On failure the clones made so far stay in dst,
// and buildNode and cloneNode drop them through freeNode.
int copyPairs(const nvlist_t *src, nvlist_t *dst)
{
	ListPriv *to = privOf(dst);
	for (const Node *n = privOf(src)->head; n != nullptr; n = n->next) {
		Node *copy;
		int rc = cloneNode(n, &copy);
		if (rc != 0)
			return rc;
		append(to, copy);
	}
	return 0;
}

// Detaches n without freeing it. A missing neighbour means n was at that end, so head or tail
// moves instead; for a sole node both become null.
void unlink(ListPriv *priv, Node *n)
{
	if (n->prev != nullptr)
		n->prev->next = n->next;
	else
		priv->head = n->next;
	if (n->next != nullptr)
		n->next->prev = n->prev;
	else
		priv->tail = n->prev;
	n->prev = n->next = nullptr;
	n->owner = nullptr;
}

// In a list array the images follow the slots: with 3 elements, child 1 is one nvlist_t past v +
// 24. The address is computed, not read from a slot, so this works before linkSlots has run.
nvlist_t *child(const nvpair_t *p, uint32_t i)
{
	char *v = valueOf(p);
	if (p->nvp_type == DATA_TYPE_NVLIST)
		return reinterpret_cast<nvlist_t *>(v);
	return reinterpret_cast<nvlist_t *>(v + 8 * size_t(p->nvp_value_elem)) + i;
}

// A list without children gives 0, and a list in a list in a list gives 2. The loops stop once the
// limit is passed, so a result above kMaxDepth may fall short of the true depth.
int depthBelow(const nvlist_t *l)
{
	int deepest = 0;
	for (const Node *n = privOf(l)->head; n != nullptr; n = n->next) {
		const nvpair_t *p = recordOf(n);
		uint32_t count = childCount(p);
		for (uint32_t i = 0; i < count && deepest <= kMaxDepth; i++) {
			int d = 1 + depthBelow(child(p, i));
			if (d > deepest)
				deepest = d;
		}
		if (deepest > kMaxDepth)
			break;
	}
	return deepest;
}

// Points the pointer slots of a string or list array at their elements.
static void linkSlots(nvpair_t *p)
{
	char *v = valueOf(p);
	size_t n = size_t(p->nvp_value_elem);
	char **slots = reinterpret_cast<char **>(v);
	if (p->nvp_type == DATA_TYPE_STRING_ARRAY) {
		// Each string is found by the terminator of the one before, so the strings must be in
		// place before the slots are set.
		char *s = v + 8 * n;
		for (size_t i = 0; i < n; i++) {
			slots[i] = s;
			s += strlen(s) + 1;
		}
	} else if (p->nvp_type == DATA_TYPE_NVLIST_ARRAY) {
		for (size_t i = 0; i < n; i++)
			slots[i] = reinterpret_cast<char *>(child(p, uint32_t(i)));
	}
}

int buildNode(Node **out, Span name, const Value &v)
{
	uint64_t vsize;
	if (name.len + 1 > kMaxNameSize || !valueSize(v, &vsize))
		return EINVAL;
	// The value is padded to a multiple of 8, so 21 bytes take 24; nvp_size records this padded
	// total.
	uint64_t size = valueOffset(name.len + 1) + align8(vsize);
	if (size > INT32_MAX)
		return EINVAL;
	Node *n = static_cast<Node *>(zeroed(sizeof(Node) + size));
	if (n == nullptr)
		return ENOMEM;
	nvpair_t *p = recordOf(n);
	p->nvp_size = int32_t(size);
	p->nvp_name_sz = int16_t(name.len + 1);
	p->nvp_value_elem = int32_t(v.nelem);
	p->nvp_type = v.type;
	// Terminators are not copied here or for the strings below: the zeroed block already supplies
	// them.
	memcpy(nameOf(p), name.p, name.len);
	char *val = valueOf(p);

	TypeInfo ti;
	typeInfo(v.type, &ti);
	switch (ti.kind) {
	case Kind::Flag: break;
	case Kind::Fixed:
	case Kind::FixedArray:
		// Null data leaves zeros; the XDR decoder builds its record this way and fills in the
		// value afterwards.
		if (v.data != nullptr && vsize > 0)
			memcpy(val, v.data, size_t(vsize));
		break;
	case Kind::String: memcpy(val, v.strs[0].p, v.strs[0].len); break;
	case Kind::StringArray: {
		char *s = val + 8 * size_t(v.nelem);
		for (uint64_t i = 0; i < v.nelem; i++) {
			memcpy(s, v.strs[i].p, v.strs[i].len);
			s += v.strs[i].len + 1;
		}
		break;
	}
	case Kind::List:
	case Kind::ListArray: {
		uint32_t count = childCount(p);
		for (uint32_t i = 0; i < count; i++) {
			const nvlist_t *src = v.lists != nullptr ? v.lists[i] : nullptr;
			int rc = initImage(child(p, i), src != nullptr ? src->nvl_nvflag : 0);
			if (rc == 0 && src != nullptr)
				rc = copyPairs(src, child(p, i));
			if (rc != 0) {
				// Children not yet set up still have a zero nvl_priv, so freeNode passes over
				// them.
				freeNode(n);
				return rc;
			}
		}
		break;
	}
	}
	linkSlots(p);
	*out = n;
	return 0;
}

int cloneNode(const Node *src, Node **out)
{
	const nvpair_t *sp = recordOf(src);
	size_t size = size_t(sp->nvp_size);
	Node *n = static_cast<Node *>(zeroed(sizeof(Node) + size));
	if (n == nullptr)
		return ENOMEM;
	nvpair_t *p = recordOf(n);
	memcpy(p, sp, size);
	uint32_t count = childCount(p);
	// The copied images still point at the source's lists: give each its own
	// (empty) list first, so that a failure below frees only what is ours.
	for (uint32_t i = 0; i < count; i++)
		child(p, i)->nvl_priv = 0;
	for (uint32_t i = 0; i < count; i++) {
		nvlist_t *img = child(p, i);
		int rc = initImage(img, img->nvl_nvflag);
		if (rc == 0)
			rc = copyPairs(child(sp, i), img);
		if (rc != 0) {
			freeNode(n);
			return rc;
		}
	}
	// The bytes copied above include the source's slot addresses, which must now point into this
	// block.
	linkSlots(p);
	*out = n;
	return 0;
}

// Does not repair the neighbours' links, so n must be unlinked first or its whole list be on the
// way out.
void freeNode(Node *n)
{
	nvpair_t *p = recordOf(n);
	uint32_t count = childCount(p);
	// Children go first, because the wipe below erases the nvl_priv pointers that lead to them.
	for (uint32_t i = 0; i < count; i++)
		releaseImage(child(p, i));
	// Pairs carry key material: leave none of it in freed memory.
	explicit_bzero(n, sizeof(Node) + size_t(p->nvp_size));
	free(n);
}

} // namespace nvimpl
