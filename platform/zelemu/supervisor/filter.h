/*
 * The seccomp filter the command runs under. It traps only what the device
 * needs: open, openat and openat2 (to hand out "/dev/zel"; open and openat
 * only without O_PATH, which zelemu leaves to the kernel), and ioctl when
 * the low 32 bits of the request are I_STR, so terminal and other ioctls
 * never reach us. x86_64 and i386 system calls are checked; anything else
 * (the x32 ABI included) runs untouched.
 */
#ifndef ZELEMU_FILTER_H
#define ZELEMU_FILTER_H

#include <stdint.h>

#include <vector>

#include "seccompdefs.h"

enum zelSyscall {
	ZEL_SYS_OTHER,
	ZEL_SYS_OPEN,
	ZEL_SYS_OPENAT,
	ZEL_SYS_OPENAT2,
	ZEL_SYS_IOCTL,
};

/* Which of our system calls nr is for an AUDIT_ARCH_* value. */
zelSyscall syscallKind(uint32_t arch, int nr);

/* The filter program; with trapOpen false only the ioctl is trapped. */
std::vector<sock_filter> buildFilter(bool trapOpen);

#endif
