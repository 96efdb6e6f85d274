/*
 * Makes a temporary folder with a spool inside and later destroys both. The two functions share
 * the state in zlPrivateDir: a non-empty path means there is something to wipe, and it is cleared
 * only once both folders are gone, so a failed wipe can be tried again.
 */
#include "privdir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Overwrites the file NAME in the folder DIRFD with zeros, syncs it and
 * removes it. Only regular files are opened: zelemu puts nothing else
 * there, and a link must not make us write elsewhere. */
int wipeFile(int dirfd, const char *name)
{
	int fd = openat(dirfd, name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
	if (fd >= 0) {
		struct stat st;
		if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
			close(fd);
			return EINVAL;
		}
		static const char zeros[4096] = {};
		off_t left = st.st_size;
		while (left > 0) {
			// A file of 5000 bytes takes a write of 4096 and one of 904; a short write just leaves
			// more for the next turn.
			size_t n = left < off_t(sizeof zeros) ? size_t(left) : sizeof zeros;
			ssize_t w = write(fd, zeros, n);
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0) {
				int e = w < 0 ? errno : EIO;
				close(fd);
				return e;
			}
			left -= w;
		}
		int e = fsync(fd) != 0 ? errno : 0;
		close(fd);
		if (e)
			return e;
	} else if (errno != ELOOP) {
		// ELOOP means the name is a symbolic link: it is removed below, its target untouched.
		return errno;
	}
	return unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
}

} // namespace

int makePrivateDir(zlPrivateDir *d, std::string *what)
{
	const char *tmp = getenv("TMPDIR");
	std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
	std::string tmpl = base + "/zel-load.XXXXXX";
	if (!mkdtemp(&tmpl[0])) {
		*what = base;
		return errno;
	}
	// Stored before the spool is made, so that if mkdir fails wipePrivateDir still finds and
	// removes the outer folder.
	d->path = tmpl;
	d->spool = d->path + "/spool";
	if (mkdir(d->spool.c_str(), 0700) != 0) {
		*what = d->spool;
		return errno;
	}
	return 0;
}

int wipePrivateDir(zlPrivateDir *d, std::string *what)
{
	if (d->path.empty())
		return 0;
	int dirfd = open(d->spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
	if (dirfd >= 0) {
		DIR *dir = fdopendir(dup(dirfd));
		int failed = 0;
		if (!dir)
			failed = errno;
		while (dir && !failed) {
			// readdir returns null both at the end and on an error; only errno, cleared first,
			// tells them apart.
			errno = 0;
			dirent *e = readdir(dir);
			if (!e) {
				failed = errno;
				break;
			}
			if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
				continue;
			int err = wipeFile(dirfd, e->d_name);
			if (err) {
				*what = d->spool + "/" + e->d_name;
				failed = err;
			}
		}
		if (dir)
			closedir(dir);
		close(dirfd);
		if (failed) {
			if (what->empty())
				*what = d->spool;
			return failed;
		}
		if (rmdir(d->spool.c_str()) != 0) {
			*what = d->spool;
			return errno;
		}
	} else if (errno != ENOENT) {
		*what = d->spool;
		// A spool that is already gone is no failure, which lets a repeated call go on to the
		// outer folder.
		return errno;
	}
	if (rmdir(d->path.c_str()) != 0) {
		*what = d->path;
		return errno;
	}
	d->path.clear();
	d->spool.clear();
	return 0;
}
