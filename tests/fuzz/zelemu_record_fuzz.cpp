// libFuzzer target: the security item record as zelemu reads it out of a
// target's memory. The first byte picks the target's architecture, the next
// four the --max-len limit, the rest are the record's bytes. A record of the
// architecture's size must decode, field by field, to what its bytes say,
// and the driver's verdict on it must follow from the fields alone.
#include <linux/audit.h>
#include <stdint.h>
#include <string.h>

#include "device.h"
#include "record.h"

namespace {

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

int32_t int32At(const uint8_t *p)
{
	int32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 5)
		return 0;
	static const uint32_t arches[] = {AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64};
	uint32_t arch = arches[data[0] % 3];
	int32_t maxLen = int32At(data + 1);
	data += 5;
	size -= 5;

	zelRecord rec;
	size_t want = recordSize(arch);
	int err = decodeRecord(arch, data, size, &rec);
	check((err == 0) == (want != 0 && size == want));
	if (err)
		return 0;
	check(rec.cmd == int32At(data) && rec.timout == int32At(data + 4) && rec.len == int32At(data + 8));
	uint64_t dp = 0;
	if (arch == AUDIT_ARCH_X86_64)
		memcpy(&dp, data + 16, 8);
	else
		memcpy(&dp, data + 12, 4);
	check(rec.dp == dp);
	check(targetAddress(arch, rec.dp) == (arch == AUDIT_ARCH_I386 ? (dp & 0xffffffffu) : dp));

	bool takes = (rec.cmd == 16 || rec.cmd == 17) && rec.len > 0 && rec.len <= maxLen;
	check((deviceCheckRecord(rec.cmd, rec.len, maxLen) == 0) == takes);
	return 0;
}
