#include "ownfolder.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

int ownFolder(std::string *folder, std::string *why)
{
	char path[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n < 0) {
		*why = strerror(errno);
		return -1;
	}
	path[n] = '\0';
	char *slash = strrchr(path, '/');
	if (!slash || slash == path) {
		*why = "not a path to a folder";
		return -1;
	}
	*slash = '\0';
	*folder = path;
	return 0;
}
