/*
 * Descriptor identity: whether a descriptor of a stopped thread is the
 * device file we handed out, told by the device and inode numbers that its
 * /proc/TID/fd entry leads to. dup'd descriptors and descriptors inherited
 * across fork and exec all lead there.
 */
#ifndef ZELEMU_FDIDENT_H
#define ZELEMU_FDIDENT_H

#include <sys/types.h>

struct zelFileId {
	dev_t dev;
	ino_t ino;
};

/* 0 with *id filled for our own descriptor fd, else the errno. */
int fileIdOfFd(int fd, zelFileId *id);
/* 0 with *id filled for a path, else the errno. */
int fileIdOfPath(const char *path, zelFileId *id);

/* 1 when descriptor fd of thread tid leads to the file id; 0 when it does
 * not, or when the thread has no such descriptor. */
int remoteFdIs(pid_t tid, long long fd, const zelFileId &id);

#endif
