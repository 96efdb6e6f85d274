// Test-only: opens the device and hands it one item: handoffprobe TYPE TEXT.
// Prints the security item's fields after the hand-off. When the hand-off
// ends the process instead, prints at exit whether the payload was wiped.
#include "zelitem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *payload;
static int payloadLen;
static bool returned;

static void atExit(void)
{
	if (returned)
		return;
	bool wiped = true;
	for (int i = 0; i < payloadLen; i++)
		wiped = wiped && payload[i] == '\0';
	printf("payload at exit: %s\n", wiped ? "wiped" : "kept");
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: handoffprobe TYPE TEXT\n");
		return 2;
	}
	int fd = zelOpenDevice();
	payload = argv[2];
	payloadLen = (int)strlen(argv[2]);
	atexit(atExit);
	zelHandOff(fd, atoi(argv[1]), argv[2], payloadLen);
	returned = true;
	printf("cmd=%d timout=%d len=%d dp=%s\n", zelSecItem.ic_cmd,
	    zelSecItem.ic_timout, zelSecItem.ic_len,
	    zelSecItem.ic_dp == argv[2] ? "payload" : "other");
	return 0;
}
