/*
 * Compares files by device and inode number, so that two paths or descriptors leading to one file
 * count as the same.
 */
#include "fdident.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

int fileIdOfFd(int fd, zelFileId *id)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return errno;
	id->dev = st.st_dev;
	id->ino = st.st_ino;
	return 0;
}

int fileIdOfPath(const char *path, zelFileId *id)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return errno;
	id->dev = st.st_dev;
	id->ino = st.st_ino;
	return 0;
}

int remoteFdIs(pid_t tid, long long fd, const zelFileId &id)
{
	if (fd < 0 || fd > 0x7fffffff)
		return 0;
	char path[64];
	snprintf(path, sizeof path, "/proc/%d/fd/%lld", int(tid), fd);
	struct stat st;
	// stat() follows the /proc link to the open file; a thread already gone is simply no match.
	if (stat(path, &st) != 0)
		return 0;
	return st.st_dev == id.dev && st.st_ino == id.ino;
}
