/*
 * The STREAMS declarations the programs use, for C libraries that have no
 * <stropts.h>. The record's fields are in the standard order, and ioctl()
 * comes from <sys/ioctl.h> as it would from a STREAMS header.
 */
#ifndef ZEL_PLATFORM_STROPTS_H
#define ZEL_PLATFORM_STROPTS_H

#include <sys/ioctl.h>

#define I_STR (('S' << 8) | 8) /* 0x5308 */

struct strioctl {
	int ic_cmd;    /* command for the driver */
	int ic_timout; /* seconds to wait; -1 waits without limit */
	int ic_len;    /* payload length */
	char *ic_dp;   /* payload */
};

#endif
