// Copies that a kill cannot leave half written: temporary file, flush,
// rename, flush of the folder.
#include "mirror.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <boundedfile.h>

namespace {

const char kTempSuffix[] = ".zel-new";

/* The largest file a mirror copies: far above any database or token file
 * it meets, and a bound on what one copy holds in memory. */
constexpr size_t kMirrorMax = size_t(1) << 30;

/* The whole of NAME in ATFD: 1 read, 0 missing, -1 an error (errno). */
int readAt(int atfd, const std::string &name, std::string *out, mode_t *mode)
{
	std::vector<unsigned char> bytes;
	boundedFault f;
	int rc = readBoundedFile(atfd, name.c_str(), O_NOFOLLOW, kMirrorMax, &bytes, &f);
	if (rc == BOUNDED_OPEN_FAILED && f.err == ENOENT)
		return 0;
	if (rc != 0) {
		errno = rc == BOUNDED_NOT_REGULAR ? EINVAL : rc == BOUNDED_TOO_LARGE ? EFBIG : rc == BOUNDED_CHANGED ? EAGAIN : f.err;
		return -1;
	}
	struct stat st;
	if (mode && fstatat(atfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
		wipeBytes(&bytes);
		return -1;
	}
	if (mode)
		*mode = st.st_mode & 0777;
	out->assign(bytes.begin(), bytes.end());
	wipeBytes(&bytes);
	return 1;
}

int putFile(int atfd, const std::string &name, const std::string &bytes, mode_t mode, std::string *why)
{
	std::string tmp = name + kTempSuffix;
	unlinkat(atfd, tmp.c_str(), 0);
	int fd = openat(atfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
	if (fd < 0) {
		*why = name + ": " + strerror(errno);
		return -1;
	}
	if (fchmod(fd, mode) != 0 || !writeAll(fd, bytes) || fsync(fd) != 0) {
		*why = name + ": " + strerror(errno);
		close(fd);
		unlinkat(atfd, tmp.c_str(), 0);
		return -1;
	}
	close(fd);
	if (renameat(atfd, tmp.c_str(), atfd, name.c_str()) != 0) {
		*why = name + ": " + strerror(errno);
		unlinkat(atfd, tmp.c_str(), 0);
		return -1;
	}
	return 0;
}

} // namespace

bool writeAll(int fd, const std::string &bytes)
{
	size_t done = 0;
	while (done < bytes.size()) {
		ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += size_t(n);
	}
	return true;
}

std::vector<std::string> regularFiles(int fd)
{
	std::vector<std::string> names;
	int d = dup(fd);
	if (d < 0)
		return names;
	DIR *dir = fdopendir(d);
	if (!dir) {
		close(d);
		return names;
	}
	rewinddir(dir);
	while (dirent *e = readdir(dir)) {
		struct stat st;
		if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
			names.push_back(e->d_name);
	}
	closedir(dir);
	std::sort(names.begin(), names.end());
	return names;
}

std::vector<std::string> filesOfBoth(int afd, int bfd)
{
	std::set<std::string> all;
	for (const std::string &n : regularFiles(afd))
		all.insert(n);
	for (const std::string &n : regularFiles(bfd))
		all.insert(n);
	return std::vector<std::string>(all.begin(), all.end());
}

int mirrorFiles(int srcfd, int dstfd, const std::vector<std::string> &names, std::string *why, mode_t newMode)
{
	int changed = 0;
	for (const std::string &name : names) {
		std::string want, have;
		mode_t srcMode = 0600, dstMode = 0;
		int s = readAt(srcfd, name, &want, &srcMode);
		if (s < 0) {
			*why = name + ": " + strerror(errno);
			return -1;
		}
		int d = readAt(dstfd, name, &have, &dstMode);
		if (d < 0) {
			*why = name + ": " + strerror(errno);
			return -1;
		}
		if (s == 0) {
			if (d == 1) {
				if (unlinkat(dstfd, name.c_str(), 0) != 0 && errno != ENOENT) {
					*why = name + ": " + strerror(errno);
					return -1;
				}
				changed++;
			}
			continue;
		}
		if (d == 1 && have == want)
			continue;
		if (putFile(dstfd, name, want, d == 1 ? dstMode : newMode ? newMode : srcMode, why) != 0)
			return -1;
		changed++;
	}
	if (fsync(dstfd) != 0) {
		*why = strerror(errno);
		return -1;
	}
	return changed;
}

int removeTree(int atfd, const char *name, std::string *why)
{
	int fd = openat(atfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT)
			return 0;
		*why = std::string(name) + ": " + strerror(errno);
		return -1;
	}
	std::vector<std::string> entries;
	int d = dup(fd);
	DIR *dir = d >= 0 ? fdopendir(d) : nullptr;
	if (dir) {
		while (dirent *e = readdir(dir))
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
				entries.push_back(e->d_name);
		closedir(dir);
	} else if (d >= 0) {
		close(d);
	}
	for (const std::string &e : entries) {
		struct stat st;
		if (fstatat(fd, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			if (removeTree(fd, e.c_str(), why) != 0) {
				close(fd);
				return -1;
			}
		} else if (unlinkat(fd, e.c_str(), 0) != 0 && errno != ENOENT) {
			*why = e + ": " + strerror(errno);
			close(fd);
			return -1;
		}
	}
	close(fd);
	if (unlinkat(atfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
		*why = std::string(name) + ": " + strerror(errno);
		return -1;
	}
	fsync(atfd);
	return 0;
}

int writeFileAtomic(int atfd, const char *name, const std::string &bytes, std::string *why)
{
	if (putFile(atfd, name, bytes, 0600, why) != 0)
		return -1;
	if (fsync(atfd) != 0) {
		*why = strerror(errno);
		return -1;
	}
	return 0;
}

int openFolderIn(int atfd, const char *name, std::string *why)
{
	if (mkdirat(atfd, name, 0700) != 0 && errno != EEXIST) {
		*why = std::string(name) + ": " + strerror(errno);
		return -1;
	}
	int fd = openat(atfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		*why = std::string(name) + ": " + strerror(errno);
	return fd;
}
