#include "privdir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <statedir.h>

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

namespace {

int writeProcFile(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	int e = write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : errno;
	close(fd);
	return e;
}

bool hasCapability(int cap)
{
	__user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2] = {};
	return syscall(SYS_capget, &head, data) == 0 && (data[cap / 32].effective & (1u << (cap % 32)));
}

/* A mount namespace of our own. Without the right to make one, a user
 * namespace that maps only us gives it, and no right over anything that
 * is not ours already. */
int enterPrivateNamespace(std::string *what)
{
	if (unshare(CLONE_NEWNS) == 0)
		return 0;
	if (errno != EPERM) {
		*what = "no mount namespace of its own";
		return errno;
	}
	/* Root cannot map itself into a user namespace without privileges
	 * (the kernel asks for CAP_SETFCAP): it needs CAP_SYS_ADMIN. */
	uid_t uid = geteuid();
	gid_t gid = getegid();
	if (uid == 0) {
		*what = hasCapability(CAP_SYS_ADMIN) ? "no mount namespace of its own"
		                                     : "no mount namespace of its own (root needs CAP_SYS_ADMIN for it)";
		return EPERM;
	}
	if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
		*what = "no mount namespace of its own";
		return errno;
	}
	int e = writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
	if (!e)
		e = writeProcFile("/proc/self/setgroups", "deny\n");
	if (!e)
		e = writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
	if (e)
		*what = "no user namespace of its own";
	return e;
}

/* The right to mount was for the spool alone: no program we run gets it,
 * root's included (their exec would take back what the bounding set
 * holds). Where we cannot drop it from the bounding set (no CAP_SETPCAP),
 * root by hand keeps what it had, as before. */
void dropMountRights()
{
	prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0);
	prctl(PR_CAPBSET_DROP, CAP_SETPCAP, 0, 0, 0);
	prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
	__user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2] = {};
	if (syscall(SYS_capget, &head, data) != 0)
		return;
	for (int cap : {CAP_SYS_ADMIN, CAP_SETPCAP}) {
		unsigned mask = ~(1u << (cap % 32));
		data[cap / 32].effective &= mask;
		data[cap / 32].permitted &= mask;
		data[cap / 32].inheritable &= mask;
	}
	syscall(SYS_capset, &head, data);
}

/* The mount point STATE/work/zel-load-spool: a folder of ours, 0700,
 * open as O_PATH so that the tmpfs goes exactly on the folder checked. */
int openMountPoint(int stateFd, int *fd, std::string *what)
{
	std::string why;
	int work = openStateSubdir(stateFd, "work", &why);
	if (work < 0) {
		*what = "work: " + why;
		return EPERM;
	}
	if (mkdirat(work, ZL_SPOOL_MOUNT, 0700) != 0 && errno != EEXIST) {
		int e = errno;
		close(work);
		return e;
	}
	int mp = openat(work, ZL_SPOOL_MOUNT, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	int e = mp < 0 ? errno : 0;
	close(work);
	struct stat st;
	if (!e && (fstat(mp, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))) {
		*what = std::string("work/") + ZL_SPOOL_MOUNT + ": not a folder of ours that only we may enter";
		close(mp);
		return EPERM;
	}
	*fd = mp;
	return e;
}

} // namespace

int makePrivateDir(zlPrivateDir *d, int stateFd, const char *stateDir, std::string *what)
{
	std::string mountPoint = std::string(stateDir) + "/work/" ZL_SPOOL_MOUNT;
	int mp = -1;
	*what = mountPoint;
	int e = openMountPoint(stateFd, &mp, what);
	if (e) {
		if (what->compare(0, 1, "/") != 0)
			*what = std::string(stateDir) + "/" + *what;
		return e;
	}
	struct stat checked;
	if (fstat(mp, &checked) != 0) {
		e = errno;
		close(mp);
		return e;
	}
	close(mp);
	e = enterPrivateNamespace(what);
	if (!e && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
		*what = "no mount namespace of its own";
		e = errno;
	}
	if (e)
		return e;
	/* A descriptor from before the unshare names a mount of the old
	 * namespace: the folder is opened again, and must be the one checked. */
	mp = open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (mp < 0 || fstat(mp, &st) != 0 || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
		e = mp < 0 ? errno : EAGAIN;
		if (mp >= 0)
			close(mp);
		return e;
	}
	/* The folder checked, through its descriptor; noswap keeps the key
	 * off the swap device too, where the kernel knows it. */
	std::string target = "/proc/self/fd/" + std::to_string(mp);
	const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
	if (mount("tmpfs", target.c_str(), "tmpfs", flags, "mode=0700,size=16m,nr_inodes=64,noswap") != 0 &&
	    (errno != EINVAL || mount("tmpfs", target.c_str(), "tmpfs", flags, "mode=0700,size=16m,nr_inodes=64") != 0)) {
		e = errno;
		close(mp);
		*what = mountPoint + ": a tmpfs";
		return e;
	}
	close(mp);
	dropMountRights();
	d->path = mountPoint;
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
		return errno;
	}
	/* Empty now; it goes with the namespace in any case, and the right
	 * to unmount may be gone (dropMountRights). */
	umount2(d->path.c_str(), MNT_DETACH);
	d->path.clear();
	d->spool.clear();
	return 0;
}
