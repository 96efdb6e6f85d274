// A kernel older than the one the tests run on, for zelemu: preloaded
// (LD_PRELOAD), it refuses SECCOMP_IOCTL_NOTIF_SET_FLAGS with EINVAL, as a
// kernel without that request does (before 6.6). Every other call passes
// through untouched.
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

#include <linux/seccomp.h>

#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif

using IoctlFn = int (*)(int, unsigned long, void *);

extern "C" int ioctl(int fd, unsigned long request, ...)
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (request == (unsigned long)SECCOMP_IOCTL_NOTIF_SET_FLAGS) {
		errno = EINVAL;
		return -1;
	}
	static IoctlFn real = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
	return real(fd, request, arg);
}
