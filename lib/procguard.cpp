#include "procguard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

int procguard_stdfds(void)
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free descriptor is this one: 0-2 are filled in order.
		int nul = open("/dev/null", O_RDWR | O_NOCTTY);
		if (nul == -1)
			return -1;
		if (nul != fd) {
			close(nul);
			errno = EBADF;
			return -1;
		}
	}
	return 0;
}

int procguard_nocore(void)
{
	struct rlimit none = {0, 0};
	return setrlimit(RLIMIT_CORE, &none);
}

int procguard_private(struct rlimit *before)
{
	if (getrlimit(RLIMIT_CORE, before) != 0)
		return -1;
	struct rlimit none = {0, before->rlim_max};
	if (setrlimit(RLIMIT_CORE, &none) != 0)
		return -1;
	return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

int procguard_nodump_range(void *p, size_t len)
{
	if (len == 0)
		return 0;
	uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
	uintptr_t start = (uintptr_t)p & ~(page - 1);
	uintptr_t end = ((uintptr_t)p + len + page - 1) & ~(page - 1);
	return madvise((void *)start, end - start, MADV_DONTDUMP);
}
