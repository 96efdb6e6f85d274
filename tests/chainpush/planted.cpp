// Test-only: the library that a planted module list names. Loading it is
// all it takes: it leaves the file PLANTED_MARKER names, and it is no
// PKCS #11 module.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void ran()
{
	const char *marker = getenv("PLANTED_MARKER");
	if (marker != nullptr) {
		int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
		if (fd >= 0)
			close(fd);
	}
}
