// Lists and their pairs: creating, copying, adding, removing, walking.
#include "nvpair_impl.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

using namespace nvimpl;

extern "C" {

// The last argument is ignored.
int nvlist_alloc(nvlist_t **nvlp, uint_t nvflag, int)
{
	if (nvlp == nullptr)
		return EINVAL;
	// Other flag bits are dropped without an error. If both uniqueness bits are set, the stricter
	// NV_UNIQUE_NAME decides in lookups and replacements.
	return newList(nvlp, nvflag & (NV_UNIQUE_NAME | NV_UNIQUE_NAME_TYPE));
}

void nvlist_free(nvlist_t *nvl)
{
	if (nvl == nullptr)
		return;
	// Must come before the free, as the header holds the only pointer to the list's bookkeeping.
	releaseImage(nvl);
	free(nvl);
}

int nvlist_dup(const nvlist_t *nvl, nvlist_t **nvlp, int)
{
	if (nvl == nullptr || nvlp == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	nvlist_t *copy;
	// The flags are carried over as they are, without the mask nvlist_alloc applies.
	int rc = newList(&copy, nvl->nvl_nvflag);
	if (rc != 0)
		return rc;
	copy->nvl_version = nvl->nvl_version;
	rc = copyPairs(nvl, copy);
	// A copy that failed part way is torn down whole, and *nvlp is left untouched.
	if (rc != 0) {
		nvlist_free(copy);
		return rc;
	}
	*nvlp = copy;
	return 0;
}

uint_t nvlist_nvflag(nvlist_t *nvl)
{
	return nvl != nullptr ? nvl->nvl_nvflag : 0;
}

// Works without a uniqueness flag, unlike the lookups, since any pair of that name settles the
// question.
boolean_t nvlist_exists(const nvlist_t *nvl, const char *name)
{
	if (nvl == nullptr || name == nullptr || privOf(nvl) == nullptr)
		return B_FALSE;
	for (const Node *n = privOf(nvl)->head; n != nullptr; n = n->next)
		if (strcmp(nameOf(recordOf(n)), name) == 0)
			return B_TRUE;
	return B_FALSE;
}

boolean_t nvlist_empty(const nvlist_t *nvl)
{
	// A null list, or one with no bookkeeping, counts as empty.
	if (nvl == nullptr || privOf(nvl) == nullptr)
		return B_TRUE;
	return privOf(nvl)->head == nullptr ? B_TRUE : B_FALSE;
}

} // extern "C"

// Removes the pairs that the list's uniqueness flag says NEW replaces.
static void dropReplaced(nvlist_t *nvl, const nvpair_t *added)
{
	uint32_t flag = nvl->nvl_nvflag;
	if ((flag & (NV_UNIQUE_NAME | NV_UNIQUE_NAME_TYPE)) == 0)
		return;
	ListPriv *priv = privOf(nvl);
	// The new pair must not be linked yet, or it would match itself and be freed.
	const char *name = nameOf(added);
	Node *n = priv->head;
	while (n != nullptr) {
		// Taken now because freeNode may release n before the loop moves on.
		Node *next = n->next;
		const nvpair_t *p = recordOf(n);
		// The walk does not stop at the first match, since a decoded list can hold several. Under
		// NV_UNIQUE_NAME_TYPE alone, adding "a" as INT32 drops an INT32 "a" and keeps a STRING
		// "a".
		if (strcmp(nameOf(p), name) == 0 &&
		    ((flag & NV_UNIQUE_NAME) != 0 || p->nvp_type == added->nvp_type)) {
			unlink(priv, n);
			freeNode(n);
		}
		n = next;
	}
}

// addValue reads booleans in 4-byte steps, and typeInfo gives them an element size of 4.
static_assert(sizeof(boolean_t) == 4, "boolean_t is a 4-byte enum");

// The add functions all end here: check the input, build the new pair, drop what it replaces, then
// link it.
static int addValue(nvlist_t *nvl, const char *name, const Value &v)
{
	if (nvl == nullptr || name == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	// buildNode would take missing sources as a request for zeros or empty lists, so a caller's
	// null has to be caught here. A plain BOOLEAN passes because its count is 0.
	if (v.nelem > 0 && v.data == nullptr && v.strs == nullptr && v.lists == nullptr)
		return EINVAL;
	if (v.type == DATA_TYPE_BOOLEAN_VALUE || v.type == DATA_TYPE_BOOLEAN_ARRAY) {
		// Read as plain ints: a C caller may pass any int as a boolean_t.
		const char *b = static_cast<const char *>(v.data);
		for (uint64_t i = 0; i < v.nelem; i++) {
			int32_t x;
			memcpy(&x, b + 4 * i, 4);
			if (x != B_FALSE && x != B_TRUE)
				return EINVAL;
		}
	}
	// Each child must be a usable list, and a list cannot be added directly to itself.
	for (uint64_t i = 0; v.lists != nullptr && i < v.nelem; i++)
		if (v.lists[i] == nullptr || v.lists[i] == nvl || privOf(v.lists[i]) == nullptr)
			return EINVAL;
	Node *n;
	// Built before anything is removed, for two reasons. A failure leaves the list as it was, and
	// the name or value passed in may point into the very pair about to be replaced, for instance
	// a string just looked up.
	int rc = buildNode(&n, Span{name, strlen(name)}, v);
	if (rc != 0)
		return rc;
	// Compares against the new record's own copy of the name, which outlives the old pair.
	dropReplaced(nvl, recordOf(n));
	append(privOf(nvl), n);
	return 0;
}

// The data is n elements in host order, each of the size typeInfo gives for the type.
static int addFixed(nvlist_t *nvl, const char *name, data_type_t type, const void *data, uint_t n)
{
	return addValue(nvl, name, Value{type, n, data, nullptr, nullptr});
}

// Strings become spans; a NULL string or element is refused.
static int addStrings(nvlist_t *nvl, const char *name, data_type_t type,
    const char *const *a, uint_t n)
{
	if (n > 0 && a == nullptr)
		return EINVAL;
	// A single string, the common case of nvlist_add_string, uses this span on the stack and needs
	// no heap.
	Span one;
	Span *spans = &one;
	if (n > 1) {
		spans = static_cast<Span *>(calloc(n, sizeof(Span)));
		if (spans == nullptr)
			return ENOMEM;
	}
	int rc = 0;
	// Stops at the first null element; rc then skips the add, but the spans are still freed below.
	for (uint_t i = 0; i < n && rc == 0; i++) {
		if (a[i] == nullptr)
			rc = EINVAL;
		else
			spans[i] = Span{a[i], strlen(a[i])};
	}
	// An empty array passes no spans at all, which addValue accepts because the count is 0.
	if (rc == 0)
		rc = addValue(nvl, name, Value{type, n, nullptr, n > 0 ? spans : nullptr, nullptr});
	if (spans != &one)
		free(spans);
	return rc;
}

extern "C" {

int nvlist_add_boolean(nvlist_t *nvl, const char *name)
{
	return addFixed(nvl, name, DATA_TYPE_BOOLEAN, nullptr, 0);
}

// Taking the address of the by-value parameter is enough, since the value is copied into the
// record before the function returns.
#define NV_ADD_SCALAR(suffix, ctype, dtype) \
	int nvlist_add_##suffix(nvlist_t *nvl, const char *name, ctype val) \
	{ \
		return addFixed(nvl, name, dtype, &val, 1); \
	}
// A null array with n above 0 is refused in addValue.
#define NV_ADD_ARRAY(suffix, ctype, dtype) \
	int nvlist_add_##suffix##_array(nvlist_t *nvl, const char *name, const ctype *a, uint_t n) \
	{ \
		return addFixed(nvl, name, dtype, a, n); \
	}

NV_ADD_SCALAR(boolean_value, boolean_t, DATA_TYPE_BOOLEAN_VALUE)
NV_ADD_SCALAR(byte, uchar_t, DATA_TYPE_BYTE)
NV_ADD_SCALAR(int8, int8_t, DATA_TYPE_INT8)
NV_ADD_SCALAR(uint8, uint8_t, DATA_TYPE_UINT8)
NV_ADD_SCALAR(int16, int16_t, DATA_TYPE_INT16)
NV_ADD_SCALAR(uint16, uint16_t, DATA_TYPE_UINT16)
NV_ADD_SCALAR(int32, int32_t, DATA_TYPE_INT32)
NV_ADD_SCALAR(uint32, uint32_t, DATA_TYPE_UINT32)
NV_ADD_SCALAR(int64, int64_t, DATA_TYPE_INT64)
NV_ADD_SCALAR(uint64, uint64_t, DATA_TYPE_UINT64)
NV_ADD_SCALAR(double, double, DATA_TYPE_DOUBLE)
NV_ADD_SCALAR(hrtime, hrtime_t, DATA_TYPE_HRTIME)
NV_ADD_ARRAY(boolean, boolean_t, DATA_TYPE_BOOLEAN_ARRAY)
NV_ADD_ARRAY(byte, uchar_t, DATA_TYPE_BYTE_ARRAY)
NV_ADD_ARRAY(int8, int8_t, DATA_TYPE_INT8_ARRAY)
NV_ADD_ARRAY(uint8, uint8_t, DATA_TYPE_UINT8_ARRAY)
NV_ADD_ARRAY(int16, int16_t, DATA_TYPE_INT16_ARRAY)
NV_ADD_ARRAY(uint16, uint16_t, DATA_TYPE_UINT16_ARRAY)
NV_ADD_ARRAY(int32, int32_t, DATA_TYPE_INT32_ARRAY)
NV_ADD_ARRAY(uint32, uint32_t, DATA_TYPE_UINT32_ARRAY)
NV_ADD_ARRAY(int64, int64_t, DATA_TYPE_INT64_ARRAY)
NV_ADD_ARRAY(uint64, uint64_t, DATA_TYPE_UINT64_ARRAY)

int nvlist_add_string(nvlist_t *nvl, const char *name, const char *val)
{
	if (val == nullptr)
		return EINVAL;
	return addStrings(nvl, name, DATA_TYPE_STRING, &val, 1);
}

int nvlist_add_string_array(nvlist_t *nvl, const char *name, const char *const *a, uint_t n)
{
	return addStrings(nvl, name, DATA_TYPE_STRING_ARRAY, a, n);
}

int nvlist_add_nvlist(nvlist_t *nvl, const char *name, const nvlist_t *val)
{
	if (val == nullptr)
		return EINVAL;
	// The parameter itself serves as an array of one. The list is copied, so the caller still owns
	// val and must free it.
	return addValue(nvl, name, Value{DATA_TYPE_NVLIST, 1, nullptr, nullptr, &val});
}

int nvlist_add_nvlist_array(nvlist_t *nvl, const char *name, const nvlist_t *const *a, uint_t n)
{
	if (n > 0 && a == nullptr)
		return EINVAL;
	return addValue(nvl, name, Value{DATA_TYPE_NVLIST_ARRAY, n, nullptr, nullptr, n > 0 ? a : nullptr});
}

// Removes one pair per call, and the oldest match at that, while lookups see the newest.
int nvlist_remove(nvlist_t *nvl, const char *name, data_type_t type)
{
	if (nvl == nullptr || name == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	ListPriv *priv = privOf(nvl);
	for (Node *n = priv->head; n != nullptr; n = n->next) {
		const nvpair_t *p = recordOf(n);
		if (p->nvp_type == type && strcmp(nameOf(p), name) == 0) {
			unlink(priv, n);
			freeNode(n);
			// Returning at once keeps the loop from reading n->next out of a freed node.
			return 0;
		}
	}
	return ENOENT;
}

int nvlist_remove_all(nvlist_t *nvl, const char *name)
{
	if (nvl == nullptr || name == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	ListPriv *priv = privOf(nvl);
	// Becomes 0 once at least one pair has gone, so ENOENT means nothing matched.
	int rc = ENOENT;
	Node *n = priv->head;
	while (n != nullptr) {
		Node *next = n->next;
		if (strcmp(nameOf(recordOf(n)), name) == 0) {
			unlink(priv, n);
			freeNode(n);
			rc = 0;
		}
		n = next;
	}
	return rc;
}

int nvlist_remove_nvpair(nvlist_t *nvl, nvpair_t *nvp)
{
	if (nvl == nullptr || nvp == nullptr || privOf(nvl) == nullptr)
		return EINVAL;
	// Steps back from the record to the Node in front of it, so nvp must be a live pair that came
	// from a list.
	Node *n = nodeOf(nvp);
	// The owner shows which list the pair is linked in; unlinking it from another would upset that
	// list's head and tail.
	if (n->owner != privOf(nvl))
		return ENOENT;
	unlink(privOf(nvl), n);
	freeNode(n);
	return 0;
}

// Start with a null prev; null comes back at the end. To remove pairs while walking, fetch the
// next one before removing the current.
nvpair_t *nvlist_next_nvpair(nvlist_t *nvl, const nvpair_t *prev)
{
	if (nvl == nullptr || privOf(nvl) == nullptr)
		return nullptr;
	ListPriv *priv = privOf(nvl);
	Node *n = priv->head;
	if (prev != nullptr) {
		const Node *cur = nodeOf(prev);
		// A pair from another list ends the walk instead of leading into that list.
		if (cur->owner != priv)
			return nullptr;
		n = cur->next;
	}
	return n != nullptr ? recordOf(n) : nullptr;
}

// The mirror of nvlist_next_nvpair: a null argument starts at the tail.
nvpair_t *nvlist_prev_nvpair(nvlist_t *nvl, const nvpair_t *next)
{
	if (nvl == nullptr || privOf(nvl) == nullptr)
		return nullptr;
	ListPriv *priv = privOf(nvl);
	Node *n = priv->tail;
	if (next != nullptr) {
		const Node *cur = nodeOf(next);
		if (cur->owner != priv)
			return nullptr;
		n = cur->prev;
	}
	return n != nullptr ? recordOf(n) : nullptr;
}

// The name lies inside the record and lasts as long as the pair. There is no null check, so nvp
// must be a real pair.
const char *nvpair_name(const nvpair_t *nvp)
{
	return nameOf(nvp);
}

data_type_t nvpair_type(const nvpair_t *nvp)
{
	return nvp->nvp_type;
}

} // extern "C"
