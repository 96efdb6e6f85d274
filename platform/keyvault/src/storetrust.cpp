#include "storetrust.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <filetrust.h>

#include "storepath.h"

// The store file as opened (ST): a regular file that only the caller and
// root can write.
static int checkOwnership(const struct stat *st, const char **why)
{
	switch (filetrust_status(st, geteuid(), 0)) {
	case FILETRUST_OK:
		return 0;
	case FILETRUST_KIND:
		*why = "not a regular file";
		return EBADMSG;
	default:
		*why = "store is writable by other users";
		return EACCES;
	}
}

// Whoever may write a folder may put files into it: a journal that the
// next opener plays back into the store, or a store of their own under
// its name. So the store's folder must be writable by its owner (OWNER)
// and root alone. Each folder above it must be as well, or have the
// sticky bit (as /tmp has), which keeps others from renaming what they
// do not own; else the store's folder itself could be swapped. The
// folders are those the path reaches now, followed up by "..".
int kvCheckStoreFolder(int dirfd, uid_t owner, const char **why)
{
	switch (filetrust_folder(dirfd, owner)) {
	case FILETRUST_OK:
		return 0;
	case FILETRUST_FOREIGN:
		*why = "store folder belongs to another user";
		return EACCES;
	case FILETRUST_WRITABLE:
		*why = "store folder is writable by other users";
		return EACCES;
	case FILETRUST_ABOVE:
		*why = "a folder above the store is writable by other users";
		return EACCES;
	case FILETRUST_KIND:
		*why = strerror(ENOTDIR);
		return ENOTDIR;
	default: {
		int err = errno;
		*why = strerror(err);
		return err;
	}
	}
}

// A journal left beside the store is played back into it by the next
// connection that may write: only one that the store's owner made counts,
// and that no one else may write. (SQLite gives a journal that root makes
// to the store's owner, with the store's mode.)
static int checkJournal(int dirfd, const std::string &base, uid_t owner, const char **why)
{
	std::string name = base + "-journal";
	switch (filetrust_file_as(dirfd, name.c_str(), owner, FILETRUST_USER_ONLY)) {
	case FILETRUST_OK:
	case FILETRUST_ABSENT:
		return 0;
	case FILETRUST_ERROR: {
		int err = errno;
		*why = strerror(err);
		return err;
	}
	default:
		*why = "journal beside the store is not its owner's";
		return EACCES;
	}
}

int kvCheckStoreFile(const char *path, struct stat *st, const char **why)
{
	std::string dir, base;
	kvSplitStorePath(path, &dir, &base);
	if (base.empty()) {
		*why = "not a regular file";
		return EBADMSG;
	}
	// O_PATH: a folder that we may search but not list is fine.
	int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dirfd < 0) {
		int e = errno;
		*why = strerror(e);
		return e;
	}
	int err = 0;
	if (fstatat(dirfd, base.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
		err = errno;
		*why = strerror(err);
	} else if (S_ISLNK(st->st_mode)) {
		err = ELOOP; // as an open that does not follow it says
		*why = strerror(err);
	} else if (!S_ISREG(st->st_mode)) {
		*why = "not a regular file";
		err = EBADMSG;
	}
	int fd = -1;
	if (err == 0) {
		fd = openat(dirfd, base.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
		struct stat opened;
		if (fd < 0 || fstat(fd, &opened) != 0) {
			err = errno;
			*why = strerror(err);
		} else if (opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) {
			*why = "store was replaced while it was opened";
			err = EIO;
		} else {
			*st = opened;
		}
	}
	if (err == 0)
		err = checkOwnership(st, why);
	if (err == 0)
		err = kvCheckStoreFolder(dirfd, st->st_uid, why);
	if (err == 0)
		err = checkJournal(dirfd, base, st->st_uid, why);
	if (fd >= 0)
		close(fd);
	close(dirfd);
	return err;
}
