/*
 * Reading the memory of a process that is stopped in a system call we were
 * notified of. process_vm_readv stops at the first page it cannot read, so
 * a single call may return less than asked: only a complete read counts.
 */
#ifndef ZELEMU_REMOTE_H
#define ZELEMU_REMOTE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* 0 when all len bytes at addr were read, else the errno (EFAULT for an
 * address the target cannot read, ESRCH when it is gone). */
int remoteRead(pid_t pid, uint64_t addr, void *buf, size_t len);

/* Reads as many of the len bytes at addr as can be read, in order; returns
 * how many it read. For short strings that may end before a bad page. */
size_t remoteReadSome(pid_t pid, uint64_t addr, void *buf, size_t len);

#endif
