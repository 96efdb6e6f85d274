#include "procguard.h"

#include <errno.h>
#include <fcntl.h>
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
		// Another number means the slot was filled meanwhile, for example by another thread. errno
		// is set after close, which may change it.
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
