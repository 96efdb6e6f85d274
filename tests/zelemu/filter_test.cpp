// The command's seccomp filter, run as the kernel runs it (a classic BPF
// interpreter over seccomp_data) for every call number of each
// architecture, against what the filter must trap.
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <stropts.h>

#include "filter.h"

namespace {

uint32_t loadWord(const seccomp_data &d, uint32_t k)
{
	uint32_t w = 0;
	EXPECT_LE(size_t(k) + sizeof w, sizeof d) << "load past seccomp_data at " << k;
	EXPECT_EQ(k % 4, 0u);
	if (size_t(k) + sizeof w <= sizeof d)
		memcpy(&w, reinterpret_cast<const char *>(&d) + k, sizeof w);
	return w;
}

// The verdict, or 0 after a failure for an instruction we do not run.
uint32_t runFilter(const std::vector<sock_filter> &prog, const seccomp_data &d)
{
	uint32_t a = 0;
	for (size_t pc = 0; pc < prog.size(); pc++) {
		const sock_filter &i = prog[pc];
		switch (i.code) {
		case BPF_LD | BPF_W | BPF_ABS:
			a = loadWord(d, i.k);
			break;
		case BPF_RET | BPF_K:
			return i.k;
		case BPF_JMP | BPF_JEQ | BPF_K:
			pc += a == i.k ? i.jt : i.jf;
			break;
		case BPF_JMP | BPF_JGT | BPF_K:
			pc += a > i.k ? i.jt : i.jf;
			break;
		case BPF_JMP | BPF_JGE | BPF_K:
			pc += a >= i.k ? i.jt : i.jf;
			break;
		case BPF_JMP | BPF_JSET | BPF_K:
			pc += (a & i.k) ? i.jt : i.jf;
			break;
		default:
			ADD_FAILURE() << "instruction " << pc << ": code " << i.code;
			return 0;
		}
	}
	ADD_FAILURE() << "the program runs off its end";
	return 0;
}

struct Arch {
	uint32_t arch;
	uint32_t open, openat, openat2, ioctl;
};

const Arch arches[] = {
    {AUDIT_ARCH_X86_64, 2, 257, 437, 16},
    {AUDIT_ARCH_I386, 5, 295, 437, 54},
};

// What the filter must do with one call: trap the device's ioctl and the
// opens that may be of the device, let everything else through.
bool mustTrap(const seccomp_data &d, bool trapOpen)
{
	for (const Arch &a : arches) {
		if (d.arch != a.arch)
			continue;
		uint32_t nr = uint32_t(d.nr);
		if (nr == a.ioctl)
			return uint32_t(d.args[1]) == uint32_t(I_STR);
		if (!trapOpen)
			return false;
		if (nr == a.open)
			return !(d.args[1] & O_PATH);
		if (nr == a.openat)
			return !(d.args[2] & O_PATH);
		return nr == a.openat2;
	}
	return false;
}

TEST(Filter, TrapsExactlyTheDevicesCallsOnEachArchitecture)
{
	const uint32_t archList[] = {AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64};
	// Flags and requests in the argument words each check reads: with
	// and without O_PATH, I_STR with high bits set (the kernel takes the
	// low word), another ioctl.
	const uint64_t words[] = {0, O_RDWR | O_CLOEXEC, O_PATH, O_PATH | O_CLOEXEC, uint64_t(I_STR),
	    uint64_t(I_STR) | (1ull << 32), TCGETS};
	for (bool trapOpen : {true, false}) {
		std::vector<sock_filter> prog = buildFilter(trapOpen);
		ASSERT_LE(prog.size(), 255u); /* one byte for a jump */
		size_t trapped = 0;
		for (uint32_t arch : archList) {
			std::vector<uint32_t> numbers;
			for (uint32_t nr = 0; nr < 600; nr++)
				numbers.push_back(nr);
			for (uint32_t nr : {2u, 16u, 257u, 437u, 512u, 545u})
				numbers.push_back(nr | 0x40000000u); /* x32 */
			numbers.push_back(0xffffffffu);
			for (uint32_t nr : numbers)
				for (uint64_t w : words) {
					seccomp_data d = {};
					d.arch = arch;
					d.nr = int(nr);
					d.args[1] = d.args[2] = w;
					bool want = mustTrap(d, trapOpen);
					uint32_t got = runFilter(prog, d);
					EXPECT_EQ(got, want ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW)
					    << "arch " << std::hex << arch << std::dec << " nr " << nr << " word " << w
					    << (trapOpen ? "" : " (ioctl only)");
					trapped += want;
				}
		}
		EXPECT_GT(trapped, 0u);
	}
}

} // namespace
