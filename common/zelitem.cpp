#include "zelitem.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct strioctl zelSecItem;

int
zelOpenDevice(void)
{
	return open(ZEL_DEVICE, O_RDWR);
}

void
zelHandOff(int fd, int type, void *payload, int len)
{
	zelSecItem.ic_cmd = type;
	zelSecItem.ic_timout = -1;
	zelSecItem.ic_len = len;
	zelSecItem.ic_dp = (char *)payload;
	if (ioctl(fd, I_STR, &zelSecItem) < 0) {
		perror("ioctl failure");
		// The payload may be a private key: it does not outlive the run.
		if (payload != NULL && len > 0)
			explicit_bzero(payload, (size_t)len);
		exit(1);
	}
}
