/*
 * Reads one spool item into memory and turns whatever went wrong into a code, then into words for
 * the user. The bytes are marked to stay out of core dumps once they are read, and so are the
 * secret values of a key list unpacked from them. Wiping the bytes is left to the caller.
 */
#include "itemfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <boundedfile.h>
#include <keyattr.h>
#include <procguard.h>

int readItemFile(int dirfd, const char *name, std::vector<unsigned char> *out, off_t *size)
{
	boundedFault f;
	int rc = readBoundedFile(dirfd, name, O_NOFOLLOW, ZELEMU_ITEM_MAX, out, &f);
	*size = f.size;
	switch (rc) {
	case 0:
		procguard_nodump_range(out->data(), out->size()); /* a key, it may be */
		return 0;
	case BOUNDED_NOT_REGULAR:
		return ZELEMU_ITEM_NOT_FILE;
	case BOUNDED_TOO_LARGE:
		return ZELEMU_ITEM_TOO_LARGE;
	case BOUNDED_CHANGED:
		return ZELEMU_ITEM_CHANGED;
	default:
		// An errno is positive and the ZELEMU_ITEM codes are negative, so one int carries both.
		return f.err;
	}
}

std::string itemFileProblem(int err, off_t size)
{
	switch (err) {
	case ZELEMU_ITEM_NOT_FILE:
		return "not a regular file";
	case ZELEMU_ITEM_TOO_LARGE:
		return std::to_string((long long)size) + " bytes, more than the driver takes (" +
		    std::to_string(ZELEMU_ITEM_MAX) + ")";
	case ZELEMU_ITEM_CHANGED:
		return "changed while it was read";
	case EINVAL:
		return "not an item the driver takes";
	default:
		return strerror(err);
	}
}

void wipeItemBytes(std::vector<unsigned char> *bytes)
{
	wipeBytes(bytes);
}

void nodumpKeyValues(nvlist_t *nvl)
{
	for (nvpair_t *p = nvlist_next_nvpair(nvl, nullptr); p != nullptr; p = nvlist_next_nvpair(nvl, p)) {
		uint8_t *bytes = nullptr;
		uint_t n = 0;
		const char *text = nullptr;
		// Public attributes stay dumpable; of the rest, only byte arrays and strings are marked.
		if (keyattr_is_public(nvpair_name(p)))
			continue;
		if (nvpair_value_uint8_array(p, &bytes, &n) == 0)
			procguard_nodump_range(bytes, n);
		else if (nvpair_value_string(p, &text) == 0)
			procguard_nodump_range(const_cast<char *>(text), strlen(text));
	}
}
