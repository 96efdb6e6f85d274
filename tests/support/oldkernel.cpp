// A kernel older than the one the tests run on, for zelemu:
//   zeloldkernel COMMAND [ARG...]
// runs COMMAND under a seccomp filter that answers
// ioctl(fd, SECCOMP_IOCTL_NOTIF_SET_FLAGS, ...) with EINVAL, as a kernel
// without that request does (before 6.6). Every other call passes
// untouched. The filter is the kernel's own, so it holds for a static
// program as for any other, and for everything COMMAND runs in turn.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif

#if defined(__x86_64__) && defined(__ILP32__)
#error "x32 is not a target of the tests"
#elif defined(__x86_64__)
#define OWN_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define OWN_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define OWN_ARCH AUDIT_ARCH_AARCH64
#elif defined(__s390x__)
#define OWN_ARCH AUDIT_ARCH_S390X
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define OWN_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__riscv) && __riscv_xlen == 64
#define OWN_ARCH AUDIT_ARCH_RISCV64
#else
#error "no audit architecture known for this target"
#endif

// The kernel takes an ioctl's request as a 32-bit number, and so does the
// filter: the argument's low word, wherever the byte order puts it.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ARG1_LOW (offsetof(seccomp_data, args[1]))
#else
#define ARG1_LOW (offsetof(seccomp_data, args[1]) + 4)
#endif

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: zeloldkernel COMMAND [ARG...]\n");
		return 2;
	}
	sock_filter insns[] = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OWN_ARCH, 0, 5),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG1_LOW),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)SECCOMP_IOCTL_NOTIF_SET_FLAGS, 0, 1),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	sock_fprog prog = {sizeof insns / sizeof insns[0], insns};
	// Root may install a filter and still run set-user-ID programs as
	// such; anyone else must give up new privileges first.
	if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
		if (errno != EACCES || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
		    syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
			fprintf(stderr, "zeloldkernel: seccomp: %s\n", strerror(errno));
			return 1;
		}
	}
	execvp(argv[1], argv + 1);
	fprintf(stderr, "zeloldkernel: %s: %s\n", argv[1], strerror(errno));
	return 127;
}
