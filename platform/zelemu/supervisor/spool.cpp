#include "spool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <filetrust.h>
#include <strtonum.h>
#include <zeldev.h>

#include "spoolname.h"

namespace {

const char counterName[] = ".zelemu-next";

int writeAll(int fd, const char *p, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, p, len);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return errno;
		}
		p += n;
		len -= size_t(n);
	}
	return 0;
}

/* Moves tmp to name unless name exists: 0, EEXIST or another errno. */
int linkNew(int dirfd, const char *tmp, const char *name)
{
	if (renameat2(dirfd, tmp, dirfd, name, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return errno;
	/* A file system without RENAME_NOREPLACE: link() refuses too. */
	if (linkat(dirfd, tmp, dirfd, name, 0) != 0)
		return errno;
	unlinkat(dirfd, tmp, 0);
	return 0;
}

/* The item under a temporary name of its own: 0 with tmp set, or errno. */
int writeTemporary(zelSpool *s, const unsigned char *payload, size_t len, char tmp[64])
{
	int fd;
	for (;;) {
		snprintf(tmp, 64, ".zelemu-tmp-%d-%u", int(getpid()), s->tmpSerial++);
		fd = openat(s->dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0)
			break;
		if (errno != EEXIST) /* left by a process that had our pid */
			return errno;
	}
	int err = writeAll(fd, reinterpret_cast<const char *>(payload), len);
	if (!err && s->sync && fsync(fd) != 0)
		err = errno;
	if (close(fd) != 0 && !err)
		err = errno;
	if (err)
		unlinkat(s->dirfd, tmp, 0);
	return err;
}

/* Whether an item of any type the driver takes holds seq already: 0 no,
 * EEXIST yes, or another errno. */
int seqTaken(int dirfd, uint64_t seq)
{
	for (int type : {ZEL_ITEM_CERT_CHAIN, ZEL_ITEM_PRIVATE_KEY}) {
		char name[32];
		spoolFormatName(name, seq, type);
		struct stat st;
		if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
			return EEXIST;
		if (errno != ENOENT)
			return errno;
	}
	return 0;
}

/* The counter's number, decimal digits and a newline, or 0 when it holds
 * none. */
uint64_t readCounter(int fd)
{
	char buf[32];
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
	if (n <= 1 || buf[n - 1] != '\n')
		return 0;
	buf[n - 1] = '\0';
	if (strspn(buf, "0123456789") != size_t(n - 1))
		return 0;
	const char *errstr;
	uint64_t v = strtounum(buf, ZELEMU_SEQ_MAX, &errstr);
	return errstr ? 0 : v;
}

int writeCounter(int fd, uint64_t next)
{
	char buf[32];
	int n = snprintf(buf, sizeof buf, "%llu\n", (unsigned long long)next);
	errno = 0;
	if (pwrite(fd, buf, size_t(n), 0) != n || ftruncate(fd, n) != 0)
		return errno ? errno : EIO;
	return 0;
}

/* The counter file, locked: a descriptor, or -1 with errno set. */
int lockCounter(int dirfd)
{
	int fd = openat(dirfd, counterName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		errno = EINVAL;
		return -1;
	}
	while (flock(fd, LOCK_EX) != 0) {
		if (errno != EINTR) {
			int err = errno;
			close(fd);
			errno = err;
			return -1;
		}
	}
	return fd;
}

/*
 * DIR opened as a folder, following a symbolic link as its last component
 * only when no one else could have planted or swapped it: the link is the
 * caller's or root's, and the folder it lies in belongs to the caller or
 * root and no one else can write to it. A descriptor, or -1 with errno
 * set (EACCES with *why set for a link we refuse).
 */
int openSpoolFolder(const char *dir, const char **why)
{
	std::string path = dir;
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	size_t slash = path.rfind('/');
	std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
	std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
	if (last.empty() || last == "." || last == "..")
		return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); /* no link there */
	int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (pfd < 0)
		return -1;
	if (mkdirat(pfd, last.c_str(), 0700) != 0 && errno != EEXIST) {
		int err = errno;
		close(pfd);
		errno = err;
		return -1;
	}
	struct stat lst, pst;
	int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
	if (fstatat(pfd, last.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0 || fstat(pfd, &pst) != 0) {
		int err = errno;
		close(pfd);
		errno = err;
		return -1;
	}
	if (!S_ISLNK(lst.st_mode)) {
		flags |= O_NOFOLLOW; /* and no link put there since */
	} else if (lst.st_uid != geteuid() && lst.st_uid != 0) {
		*why = "the spool folder is a symbolic link of another user";
	} else if (filetrust_status(&pst, geteuid(), FILETRUST_FOLDER) != FILETRUST_OK) {
		*why = "the spool folder is a symbolic link in a folder that others can write";
	}
	if (*why) {
		close(pfd);
		errno = EACCES;
		return -1;
	}
	int fd = openat(pfd, last.c_str(), flags);
	int err = errno;
	close(pfd);
	errno = err;
	return fd;
}

} // namespace

int spoolOpen(const char *dir, bool sync, zelSpool *spool, const char **why)
{
	*why = nullptr;
	int fd = openSpoolFolder(dir, why);
	if (fd < 0)
		return errno;
	struct stat st;
	if (fstat(fd, &st) != 0) {
		int err = errno;
		close(fd);
		return err;
	}
	/* Anyone else who can write here can plant or swap items; root's
	 * folder is another user's too, unless we are root. */
	filetrust_verdict v = filetrust_status(&st, geteuid(), FILETRUST_FOLDER | FILETRUST_USER_ONLY);
	if (v == FILETRUST_FOREIGN)
		*why = "the spool folder belongs to another user";
	else if (v != FILETRUST_OK) /* WRITABLE: it opened as a folder */
		*why = "the spool folder is writable by other users";
	if (*why) {
		close(fd);
		return EACCES;
	}
	spool->dir = dir;
	spool->dirfd = fd;
	spool->sync = sync;
	spool->tmpSerial = 0;
	return 0;
}

int spoolPut(zelSpool *spool, int type, const unsigned char *payload, size_t len, char name[32])
{
	char tmp[64];
	int err = writeTemporary(spool, payload, len, tmp);
	if (err)
		return err;
	int cfd = lockCounter(spool->dirfd);
	if (cfd < 0) {
		err = errno;
		unlinkat(spool->dirfd, tmp, 0);
		return err;
	}
	uint64_t next = readCounter(cfd);
	if (next == 0) {
		std::vector<zelSpoolEntry> entries;
		err = spoolList(spool->dirfd, &entries);
		next = entries.empty() ? 1 : entries.back().seq + 1;
	}
	while (!err) {
		if (next > ZELEMU_SEQ_MAX) {
			err = EOVERFLOW;
			break;
		}
		/* A counter behind the folder: an item was kept by a process
		 * killed before it could advance the counter, or by hand. */
		err = seqTaken(spool->dirfd, next);
		if (err == 0) {
			spoolFormatName(name, next, type);
			err = linkNew(spool->dirfd, tmp, name);
		}
		next++;
		if (err == EEXIST)
			err = 0;
		else
			break;
	}
	if (!err) {
		/* The item is there: a counter left behind is only a hint. */
		writeCounter(cfd, next);
		if (spool->sync)
			fsync(spool->dirfd);
	} else {
		unlinkat(spool->dirfd, tmp, 0);
	}
	close(cfd); /* and with it the lock */
	return err;
}
