#include "mountns.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

/* Recreates one entry of the old /dev (open as oldDev) in the new one. */
int copyEntry(int oldDev, const char *name)
{
	struct stat st;
	if (fstatat(oldDev, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : errno;
	char dst[512], src[512];
	snprintf(dst, sizeof dst, "/dev/%s", name);
	snprintf(src, sizeof src, "/proc/self/fd/%d/%s", oldDev, name);
	mode_t perm = st.st_mode & 07777;
	if (S_ISLNK(st.st_mode)) {
		char target[512];
		ssize_t n = readlinkat(oldDev, name, target, sizeof target - 1);
		if (n < 0)
			return errno;
		target[n] = '\0';
		return symlink(target, dst) == 0 ? 0 : errno;
	}
	if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
		if (mknod(dst, st.st_mode, st.st_rdev) != 0)
			return errno;
	} else if (S_ISDIR(st.st_mode)) {
		/* A folder may be a mount point (pts, shm, mqueue): bind it
		 * with everything mounted below it. */
		if (mkdir(dst, perm) != 0 || mount(src, dst, nullptr, MS_BIND | MS_REC, nullptr) != 0)
			return errno;
		return 0;
	} else {
		int fd = open(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
		if (fd < 0)
			return errno;
		close(fd);
		if (mount(src, dst, nullptr, MS_BIND, nullptr) != 0)
			return errno;
		return 0;
	}
	if (chown(dst, st.st_uid, st.st_gid) != 0 || chmod(dst, perm) != 0)
		return errno;
	return 0;
}

} // namespace

int setupMountNamespace(zelFileId *node, const char **step)
{
	*step = "unshare";
	if (unshare(CLONE_NEWNS) != 0)
		return errno;
	*step = "mount";
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		return errno;
	/* Keeps the old /dev reachable once the tmpfs hides it. */
	int oldDev = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (oldDev < 0)
		return errno;
	*step = "mount /dev";
	if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) {
		int err = errno;
		close(oldDev);
		return err;
	}
	*step = "copy /dev";
	int dupFd = dup(oldDev);
	DIR *d = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
	if (d == nullptr) {
		int err = errno;
		close(oldDev);
		return err;
	}
	int err = 0;
	while (dirent *e = readdir(d)) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 || strcmp(e->d_name, "zel") == 0)
			continue;
		err = copyEntry(oldDev, e->d_name);
		if (err)
			break;
	}
	closedir(d);
	close(oldDev);
	if (err)
		return err;
	*step = "mknod /dev/zel";
	if (mknod("/dev/zel", S_IFCHR | 0666, makedev(1, 3)) != 0 || chmod("/dev/zel", 0666) != 0)
		return errno;
	*step = "stat /dev/zel";
	return fileIdOfPath("/dev/zel", node);
}
