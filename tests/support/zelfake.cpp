// An ioctl test double for the accelerator device, loaded with LD_PRELOAD.
// open("/dev/zel") yields an anonymous file; I_STR on it records the
// security item in $ZELFAKE_OUT: one line "CMD TIMOUT LEN\n", then the LEN
// payload bytes. $ZELFAKE_ERRNO makes the request fail with that errno;
// $ZELFAKE_NODEV makes the open fail with ENOENT; $ZELFAKE_OPENED names a
// file created at each open of the device, failed or not; $ZELFAKE_DEVICE
// names a file that stands in for the anonymous one, so that whatever a
// program writes to the device can be read back. Other calls pass through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stropts.h>

namespace {

using OpenFn = int (*)(const char *, int, ...);

int fakeFd = -1;

int openDevice(const char *path)
{
	if (strcmp(path, "/dev/zel") != 0)
		return -2;
	if (const char *mark = getenv("ZELFAKE_OPENED")) {
		int saved = errno;
		static OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "open");
		int fd = real(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
		if (fd >= 0)
			close(fd);
		errno = saved;
	}
	if (getenv("ZELFAKE_NODEV")) {
		errno = ENOENT;
		return -1;
	}
	if (const char *file = getenv("ZELFAKE_DEVICE")) {
		static OpenFn real = (OpenFn)dlsym(RTLD_NEXT, "open");
		fakeFd = real(file, O_RDWR | O_CREAT | O_TRUNC, 0600);
	} else {
		fakeFd = memfd_create("zelfake", 0);
	}
	return fakeFd;
}

int record(const strioctl *item)
{
	const char *err = getenv("ZELFAKE_ERRNO");
	if (err && *err) {
		errno = atoi(err);
		return -1;
	}
	const char *out = getenv("ZELFAKE_OUT");
	if (out == nullptr)
		return 0;
	FILE *f = fopen(out, "wb");
	if (f == nullptr)
		return 0;
	fprintf(f, "%d %d %d\n", item->ic_cmd, item->ic_timout, item->ic_len);
	if (item->ic_len > 0)
		fwrite(item->ic_dp, 1, item->ic_len, f);
	fclose(f);
	return 0;
}

} // namespace

extern "C" {

// open() and open64() alike: the device node opens the fake; any other
// path goes to the call of that name further down the library chain.
#define ZELFAKE_OPEN(name)                                                   \
	int name(const char *path, int flags, ...)                           \
	{                                                                    \
		int fd = openDevice(path);                                   \
		if (fd != -2)                                                \
			return fd;                                           \
		va_list ap;                                                  \
		va_start(ap, flags);                                         \
		mode_t mode = va_arg(ap, mode_t);                            \
		va_end(ap);                                                  \
		static OpenFn real = (OpenFn)dlsym(RTLD_NEXT, #name);        \
		return real(path, flags, mode);                              \
	}
ZELFAKE_OPEN(open)
ZELFAKE_OPEN(open64)

int ioctl(int fd, unsigned long req, ...)
{
	va_list ap;
	va_start(ap, req);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (fd == fakeFd && fd >= 0 && req == I_STR)
		return record((const strioctl *)arg);
	using IoctlFn = int (*)(int, unsigned long, ...);
	static IoctlFn real = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
	return real(fd, req, arg);
}

} // extern "C"
