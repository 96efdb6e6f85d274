// Test-only: opens the device and hands it one item: handoffprobe TYPE TEXT.
// Prints the security item's fields after the hand-off.
#include "zelitem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: handoffprobe TYPE TEXT\n");
		return 2;
	}
	int fd = zelOpenDevice();
	int len = (int)strlen(argv[2]);
	zelHandOff(fd, atoi(argv[1]), argv[2], len);
	printf("cmd=%d timout=%d len=%d dp=%s\n", zelSecItem.ic_cmd,
	    zelSecItem.ic_timout, zelSecItem.ic_len,
	    zelSecItem.ic_dp == argv[2] ? "payload" : "other");
	return 0;
}
