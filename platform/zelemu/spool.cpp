#include "spool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

int writeAll(int fd, const unsigned char *p, size_t len)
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

} // namespace

int spoolParseName(const char *name, unsigned *seq, int *type)
{
	unsigned s = 0;
	int digits = 0;
	const char *p = name;
	for (; *p >= '0' && *p <= '9'; p++, digits++) {
		if (s > 99999999)
			return 0;
		s = s * 10 + unsigned(*p - '0');
	}
	if (digits < 4 || *p != '-')
		return 0;
	p++;
	int t = 0;
	int tdigits = 0;
	for (; *p >= '0' && *p <= '9' && tdigits < 4; p++, tdigits++)
		t = t * 10 + (*p - '0');
	if (tdigits == 0 || strcmp(p, ".bin") != 0)
		return 0;
	*seq = s;
	*type = t;
	return 1;
}

int spoolList(const char *dir, std::vector<zelSpoolEntry> *entries)
{
	entries->clear();
	DIR *d = opendir(dir);
	if (d == nullptr)
		return errno;
	while (dirent *e = readdir(d)) {
		zelSpoolEntry ent;
		if (spoolParseName(e->d_name, &ent.seq, &ent.type)) {
			ent.name = e->d_name;
			entries->push_back(ent);
		}
	}
	closedir(d);
	std::sort(entries->begin(), entries->end(),
	    [](const zelSpoolEntry &a, const zelSpoolEntry &b) { return a.seq < b.seq; });
	return 0;
}

int spoolOpen(const char *dir, zelSpool *spool)
{
	if (mkdir(dir, 0700) != 0 && errno != EEXIST)
		return errno;
	struct stat st;
	if (stat(dir, &st) != 0)
		return errno;
	if (!S_ISDIR(st.st_mode))
		return ENOTDIR;
	std::vector<zelSpoolEntry> entries;
	int err = spoolList(dir, &entries);
	if (err)
		return err;
	spool->dir = dir;
	spool->next = entries.empty() ? 1 : entries.back().seq + 1;
	return 0;
}

int spoolPut(zelSpool *spool, int type, const unsigned char *payload, size_t len, std::string *name)
{
	int dirfd = open(spool->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dirfd < 0)
		return errno;
	int err = 0;
	/* mkostemp works on a path: build it under the folder, keep the
	 * relative name for the *at() calls. */
	std::string tmpPath = spool->dir + "/.zelemu-XXXXXX";
	int fd = mkostemp(&tmpPath[0], O_CLOEXEC); /* mode 0600 */
	if (fd < 0) {
		err = errno;
		close(dirfd);
		return err;
	}
	std::string tmpName = tmpPath.substr(spool->dir.size() + 1);
	err = writeAll(fd, payload, len);
	if (!err && fsync(fd) != 0)
		err = errno;
	if (close(fd) != 0 && !err)
		err = errno;
	while (!err) {
		char final[32];
		snprintf(final, sizeof final, "%04u-%d.bin", spool->next, type);
		err = linkNew(dirfd, tmpName.c_str(), final);
		spool->next++;
		if (err == EEXIST) { /* another emulator shares the folder */
			err = 0;
			continue;
		}
		if (!err) {
			*name = final;
			fsync(dirfd);
			close(dirfd);
			return 0;
		}
	}
	unlinkat(dirfd, tmpName.c_str(), 0);
	close(dirfd);
	return err;
}
