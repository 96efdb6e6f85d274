/*
 * What the accelerator driver takes: a pure function from a command and its
 * payload bytes to "accepted" or an errno, with no system calls, so that it
 * can be tested without any seccomp machinery.
 */
#ifndef ZELEMU_DEVICE_H
#define ZELEMU_DEVICE_H

#include <stddef.h>

#define ZELEMU_DEFAULT_MAX_LEN (16 * 1024 * 1024)

/* The record alone, before any payload byte is read: 0, or EINVAL for an
 * unknown command or a length that is negative, zero or over maxLen. */
int deviceCheckRecord(int cmd, int len, int maxLen);

struct zelTaken {
	int certs; /* certificates in a chain item, else 0 */
};

/* 0 when the driver takes the payload (*taken filled), else EINVAL. A
 * chain's certificates are checked for their framing only (chainblob.h);
 * a key must be a native nvlist whose KV_ATTR_TYPE ("%type") is the uint32
 * KV_TYPE_PRIVATE_KEY (4, keyattr.h). */
int deviceTake(int cmd, const unsigned char *payload, size_t len, zelTaken *taken);

#endif
