#include "remote.h"

#include <errno.h>
#include <sys/uio.h>

namespace {

/* One pass of reads from addr; *got counts what arrived. */
int readFrom(pid_t pid, uint64_t addr, unsigned char *buf, size_t len, size_t *got)
{
	*got = 0;
	while (*got < len) {
		if (addr + *got < addr || uintptr_t(addr + *got) != addr + *got)
			return EFAULT;
		iovec local = {buf + *got, len - *got};
		iovec remote = {reinterpret_cast<void *>(uintptr_t(addr + *got)), len - *got};
		ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return errno;
		}
		if (n == 0)
			return EFAULT;
		*got += size_t(n);
	}
	return 0;
}

} // namespace

int remoteRead(pid_t pid, uint64_t addr, void *buf, size_t len)
{
	size_t got;
	return readFrom(pid, addr, static_cast<unsigned char *>(buf), len, &got);
}

size_t remoteReadSome(pid_t pid, uint64_t addr, void *buf, size_t len)
{
	size_t got;
	readFrom(pid, addr, static_cast<unsigned char *>(buf), len, &got);
	return got;
}
