#include "filetrust.h"

#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_PATH
#define O_PATH O_RDONLY // a folder that may be searched but not listed then fails
#endif

namespace {

const mode_t othersWrite = S_IWGRP | S_IWOTH;

bool ownedByUs(const struct stat *st, uid_t user)
{
	return st->st_uid == user || st->st_uid == 0;
}

bool sameFile(const struct stat *a, const struct stat *b)
{
	return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Each folder from the parent of DIRFD (whose status is ST) up to the root.
filetrust_verdict checkAbove(int dirfd, struct stat st, uid_t user)
{
	int fd = dup(dirfd);
	if (fd < 0)
		return FILETRUST_ERROR;
	filetrust_verdict v = FILETRUST_OK;
	for (;;) {
		int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
		struct stat upSt;
		if (up < 0 || fstat(up, &upSt) != 0) {
			int e = errno;
			if (up >= 0)
				close(up);
			errno = e;
			v = FILETRUST_ERROR;
			break;
		}
		close(fd);
		fd = up;
		if (sameFile(&upSt, &st))
			break; // the root is its own parent
		if (!ownedByUs(&upSt, user) ||
		    ((upSt.st_mode & othersWrite) != 0 && (upSt.st_mode & S_ISVTX) == 0)) {
			v = FILETRUST_ABOVE;
			break;
		}
		st = upSt;
	}
	int e = errno;
	close(fd);
	errno = e;
	return v;
}

} // namespace

filetrust_verdict filetrust_folder(int dirfd, uid_t user)
{
	struct stat st;
	if (fstat(dirfd, &st) != 0)
		return FILETRUST_ERROR;
	filetrust_verdict v = filetrust_status(&st, user, FILETRUST_FOLDER);
	return v != FILETRUST_OK ? v : checkAbove(dirfd, st, user);
}

filetrust_verdict filetrust_status(const struct stat *st, uid_t user, int flags)
{
	if ((flags & FILETRUST_FOLDER) != 0 ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode))
		return FILETRUST_KIND;
	if ((flags & FILETRUST_USER_ONLY) != 0 ? st->st_uid != user : !ownedByUs(st, user))
		return FILETRUST_FOREIGN;
	if ((st->st_mode & othersWrite) != 0)
		return FILETRUST_WRITABLE;
	return FILETRUST_OK;
}

filetrust_verdict filetrust_file_as(int dirfd, const char *name, uid_t user, int flags)
{
	struct stat st;
	if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? FILETRUST_ABSENT : FILETRUST_ERROR;
	return filetrust_status(&st, user, flags);
}

filetrust_verdict filetrust_file(int dirfd, const char *name, uid_t user)
{
	return filetrust_file_as(dirfd, name, user, 0);
}

filetrust_verdict filetrust_files(int dirfd, const char *const *names, int count,
    uid_t user, const char **which)
{
	*which = nullptr;
	filetrust_verdict v = filetrust_folder(dirfd, user);
	for (int i = 0; v == FILETRUST_OK && i < count; i++) {
		v = filetrust_file(dirfd, names[i], user);
		if (v == FILETRUST_ABSENT)
			v = FILETRUST_OK;
		else if (v != FILETRUST_OK)
			*which = names[i];
	}
	return v;
}

const char *filetrust_text(filetrust_verdict v, int folder)
{
	switch (v) {
	case FILETRUST_OK:
		return "ok";
	case FILETRUST_ABSENT:
		return "no such file";
	case FILETRUST_FOREIGN:
		return "belongs to another user";
	case FILETRUST_WRITABLE:
		return "others may change it";
	case FILETRUST_ABOVE:
		return "a folder above it may be changed by others";
	case FILETRUST_KIND:
		return folder ? "not a folder" : "not a regular file";
	case FILETRUST_ERROR:
		break;
	}
	return strerror(errno);
}
