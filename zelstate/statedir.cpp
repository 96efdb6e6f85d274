// The state folder: made 0700 when missing, refused when anyone but root
// or the caller could enter or change it.
#include "statedir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filetrust.h>

namespace {

/* The folder open at FD is ours to keep state in: root's or the caller's,
 * mode 0700, and nothing above it can be swapped by others. */
int judge(int fd, std::string *why)
{
	struct stat st;
	if (fstat(fd, &st) != 0) {
		*why = strerror(errno);
		return -1;
	}
	if (!S_ISDIR(st.st_mode)) {
		*why = "not a folder";
		return -1;
	}
	if (st.st_uid != 0 && st.st_uid != geteuid()) {
		*why = "belongs to another user";
		return -1;
	}
	if ((st.st_mode & 07777) != 0700) {
		char mode[8];
		snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
		*why = std::string("mode ") + mode + ", not 0700";
		return -1;
	}
	filetrust_verdict v = filetrust_folder(fd, geteuid());
	if (v != FILETRUST_OK) {
		*why = filetrust_text(v, 1);
		return -1;
	}
	return 0;
}

int openIn(int atfd, const char *name, std::string *why)
{
	if (mkdirat(atfd, name, 0700) != 0 && errno != EEXIST) {
		*why = std::string("cannot make it: ") + strerror(errno);
		return -1;
	}
	int fd = openat(atfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		*why = errno == ENOTDIR || errno == ELOOP ? "not a folder" : strerror(errno);
		return -1;
	}
	if (judge(fd, why) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

} // namespace

int openStateDir(const char *path, std::string *why)
{
	if (path == nullptr || path[0] != '/') {
		*why = "not an absolute path";
		return -1;
	}
	return openIn(AT_FDCWD, path, why);
}

int openStateSubdir(int statefd, const char *name, std::string *why)
{
	if (strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !*name) {
		*why = "not a plain name";
		return -1;
	}
	return openIn(statefd, name, why);
}
