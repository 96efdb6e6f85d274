#include "filter.h"

#include <fcntl.h>
#include <stddef.h>

#include <stropts.h>

namespace {

struct ArchCalls {
	uint32_t arch;
	int open, openat, openat2, ioctl;
};

constexpr ArchCalls archCalls[] = {
	{AUDIT_ARCH_X86_64, 2, 257, 437, 16},
	{AUDIT_ARCH_I386, 5, 295, 437, 54},
};
/* buildFilter tests openat2 once, before the architecture. */
static_assert(archCalls[0].openat2 == archCalls[1].openat2, "openat2 has one number");
static_assert(sizeof archCalls / sizeof archCalls[0] == 2, "two architectures");

/* Forward jumps by label, resolved once the program is complete. */
struct Builder {
	std::vector<sock_filter> prog;
	struct Fixup {
		size_t at;
		int trueLabel, falseLabel; /* -1: fall through */
	};
	std::vector<Fixup> fixups;
	std::vector<size_t> labels;

	int newLabel()
	{
		labels.push_back(SIZE_MAX);
		return int(labels.size() - 1);
	}
	void place(int label) { labels[size_t(label)] = prog.size(); }
	void stmt(uint16_t code, uint32_t k) { prog.push_back(BPF_STMT(code, k)); }
	void jump(uint16_t code, uint32_t k, int t, int f)
	{
		fixups.push_back({prog.size(), t, f});
		prog.push_back(BPF_JUMP(code, k, 0, 0));
	}
	void resolve()
	{
		for (const Fixup &fx : fixups) {
			if (fx.trueLabel >= 0)
				prog[fx.at].jt = uint8_t(labels[size_t(fx.trueLabel)] - fx.at - 1);
			if (fx.falseLabel >= 0)
				prog[fx.at].jf = uint8_t(labels[size_t(fx.falseLabel)] - fx.at - 1);
		}
	}
};

/* One call the filter stops, and where its number leads. */
struct Trapped {
	uint32_t nr;
	int label;
};

/*
 * Sends nr to the label of the call it is, one comparison each, else to
 * "allow". A chain, not a search: measured, the command starts faster
 * under it (the kernel copies, checks, compiles and runs the whole
 * program for every number when it installs it, while it runs it for
 * only the few trapped calls afterwards).
 */
void findCall(Builder &b, const Trapped *calls, size_t n, int allow)
{
	for (size_t i = 0; i < n; i++)
		b.jump(BPF_JMP | BPF_JEQ | BPF_K, calls[i].nr, calls[i].label, i + 1 == n ? allow : -1);
}

} // namespace

zelSyscall syscallKind(uint32_t arch, int nr)
{
	for (const ArchCalls &a : archCalls) {
		if (a.arch != arch)
			continue;
		if (nr == a.open)
			return ZEL_SYS_OPEN;
		if (nr == a.openat)
			return ZEL_SYS_OPENAT;
		if (nr == a.openat2)
			return ZEL_SYS_OPENAT2;
		if (nr == a.ioctl)
			return ZEL_SYS_IOCTL;
	}
	return ZEL_SYS_OTHER;
}

std::vector<sock_filter> buildFilter(bool trapOpen)
{
	Builder b;
	int allow = b.newLabel();
	int notify = b.newLabel();
	int checkRequest = b.newLabel();
	int checkOpenFlags = b.newLabel();   /* open: the flags in args[1] */
	int checkOpenatFlags = b.newLabel(); /* openat: in args[2] */

	/* When it installs the filter the kernel runs it over every call
	 * number of each architecture, to learn which it may allow without
	 * running it again: the fewer steps to "allow", the sooner the
	 * command starts (measured). openat2, one number on both
	 * architectures, is tested first, on its own; then a number with a bit
	 * that none of the other trapped numbers has is none of them, whatever
	 * the architecture: seven of eight numbers leave here, in three
	 * steps. An x32 call (the x86_64 architecture with bit 30 set in its
	 * number) matches none: it runs untouched. */
	uint32_t used = 0;
	for (const ArchCalls &a : archCalls) {
		used |= uint32_t(a.ioctl);
		if (trapOpen)
			used |= uint32_t(a.open) | uint32_t(a.openat);
	}
	int openat2Arch = b.newLabel();
	b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
	if (trapOpen)
		b.jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(archCalls[0].openat2), openat2Arch, -1);
	b.jump(BPF_JMP | BPF_JSET | BPF_K, ~used, allow, -1);
	b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
	const size_t archCount = sizeof archCalls / sizeof archCalls[0];
	for (size_t ai = 0; ai < archCount; ai++) {
		const ArchCalls &a = archCalls[ai];
		/* After the last one, an architecture we do not know: allowed. */
		int next = ai + 1 == archCount ? allow : b.newLabel();
		b.jump(BPF_JMP | BPF_JEQ | BPF_K, a.arch, -1, next);
		b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
		Trapped calls[3];
		size_t n = 0;
		calls[n++] = {uint32_t(a.ioctl), checkRequest};
		if (trapOpen) {
			calls[n++] = {uint32_t(a.open), checkOpenFlags};
			calls[n++] = {uint32_t(a.openat), checkOpenatFlags};
		}
		findCall(b, calls, n, allow);
		if (next != allow)
			b.place(next); /* the accumulator still holds the architecture */
	}
	/* The request's low word: both architectures here are little-endian.
	 * BPF jumps only forward, so the answers come last. */
	b.place(checkRequest);
	b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
	b.jump(BPF_JMP | BPF_JEQ | BPF_K, I_STR, notify, allow);
	/* An O_PATH open asks for the node, never the driver: the kernel
	 * answers it, whatever the path, without a round trip to us (a
	 * program that walks up its folders makes one for each step).
	 * openat2's flags are in memory the filter cannot read. */
	if (trapOpen) {
		b.place(checkOpenFlags);
		b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
		b.jump(BPF_JMP | BPF_JSET | BPF_K, O_PATH, allow, notify);
		b.place(checkOpenatFlags);
		b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]));
		b.jump(BPF_JMP | BPF_JSET | BPF_K, O_PATH, allow, notify);
	}
	/* openat2 of an architecture we know; its flags are in memory. */
	if (trapOpen) {
		b.place(openat2Arch);
		b.stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
		b.jump(BPF_JMP | BPF_JEQ | BPF_K, archCalls[0].arch, notify, -1);
		b.jump(BPF_JMP | BPF_JEQ | BPF_K, archCalls[1].arch, notify, allow);
	}
	b.place(allow);
	b.stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	b.place(notify);
	b.stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
	b.resolve();
	return b.prog;
}
