/*
 * Converts between item file names and their numbers, and lists a folder's items in order.
 * spoolList passes each directory entry through spoolParseName and skips those it refuses.
 */
#include "spoolname.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

int spoolParseName(const char *name, uint64_t *seq, int *type)
{
	uint64_t s = 0;
	int digits = 0;
	const char *p = name;
	for (; *p >= '0' && *p <= '9'; p++, digits++) {
		// Tested before multiplying, so s never passes the maximum: eighteen nines and another 9
		// just reach it, and one more digit is refused.
		if (s > (ZELEMU_SEQ_MAX - unsigned(*p - '0')) / 10)
			return 0;
		s = s * 10 + unsigned(*p - '0');
	}
	if (digits < 4 || *p != '-')
		return 0;
	p++;
	int t = 0;
	int tdigits = 0;
	// A fifth type digit stays unread and fails the ".bin" comparison.
	for (; *p >= '0' && *p <= '9' && tdigits < 4; p++, tdigits++)
		t = t * 10 + (*p - '0');
	if (tdigits == 0 || strcmp(p, ".bin") != 0)
		return 0;
	*seq = s;
	*type = t;
	return 1;
}

void spoolFormatName(char name[32], uint64_t seq, int type)
{
	snprintf(name, 32, "%04llu-%d.bin", (unsigned long long)seq, type);
}

int spoolList(int dirfd, std::vector<zelSpoolEntry> *entries)
{
	entries->clear();
	/* A directory stream of its own: closedir closes the copy only. */
	int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	DIR *d = fdopendir(fd);
	if (d == nullptr) {
		int err = errno;
		close(fd);
		return err;
	}
	errno = 0;
	while (dirent *e = readdir(d)) {
		zelSpoolEntry ent;
		if (spoolParseName(e->d_name, &ent.seq, &ent.type)) {
			ent.name = e->d_name;
			entries->push_back(ent);
		}
		// readdir returns null both at the end and on failure; only an errno cleared before the
		// call tells them apart.
		errno = 0;
	}
	int err = errno;
	closedir(d);
	if (err)
		return err;
	std::sort(entries->begin(), entries->end(), [](const zelSpoolEntry &a, const zelSpoolEntry &b) {
		// 00001-16.bin and 0001-16.bin are both number 1; the name puts the former first.
		return a.seq != b.seq ? a.seq < b.seq : a.name < b.name;
	});
	return 0;
}
