#include "spoolname.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <strtonum.h>

int spoolParseName(const char *name, uint64_t *seq, int *type)
{
	const char *const digits = "0123456789";
	size_t seqLen = strspn(name, digits);
	if (seqLen < 4 || name[seqLen] != '-')
		return 0;
	const char *t = name + seqLen + 1;
	size_t typeLen = strspn(t, digits);
	if (typeLen < 1 || typeLen > 4 || strcmp(t + typeLen, ".bin") != 0)
		return 0;
	/* Only digits: the hexadecimal strtounum also reads cannot occur. */
	const char *errstr;
	uint64_t s = strtounum(std::string(name, seqLen).c_str(), ZELEMU_SEQ_MAX, &errstr);
	if (errstr)
		return 0;
	*seq = s;
	*type = int(strtonum(std::string(t, typeLen).c_str(), 0, 9999, &errstr));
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
