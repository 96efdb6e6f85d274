#include "record.h"

#include <errno.h>
#include <string.h>

#include "seccompdefs.h"

namespace {

int32_t int32At(const unsigned char *p)
{
	int32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

} // namespace

size_t recordSize(uint32_t arch)
{
	switch (arch) {
	case AUDIT_ARCH_X86_64:
		return 24; /* three ints, padding to 8, the pointer */
	case AUDIT_ARCH_I386:
		return 16; /* four 4-byte fields */
	default:
		return 0;
	}
}

int decodeRecord(uint32_t arch, const unsigned char *bytes, size_t n, zelRecord *rec)
{
	size_t want = recordSize(arch);
	if (want == 0 || n != want)
		return EINVAL;
	rec->cmd = int32At(bytes);
	rec->timout = int32At(bytes + 4);
	rec->len = int32At(bytes + 8);
	if (arch == AUDIT_ARCH_X86_64) {
		uint64_t dp;
		memcpy(&dp, bytes + 16, sizeof dp);
		rec->dp = dp;
	} else {
		uint32_t dp;
		memcpy(&dp, bytes + 12, sizeof dp);
		rec->dp = dp;
	}
	return 0;
}

uint64_t targetAddress(uint32_t arch, uint64_t arg)
{
	return arch == AUDIT_ARCH_I386 ? (arg & 0xffffffffu) : arg;
}
