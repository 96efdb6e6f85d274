/*
 * The emulator's one thread: start the command under the filter, then poll
 * the listener, a pidfd of the command and a signalfd until the command
 * ends, answering each trapped call in turn.
 */
#ifndef ZELEMU_LOOP_H
#define ZELEMU_LOOP_H

struct zelRunConfig {
	const char *spoolDir; /* null: keep nothing */
	int failErrno;
	int maxLen;
	bool quiet;
	bool mountNs;
};

/* Runs argv to its end. Returns zelemu's exit status: the command's, 128 +
 * signal when it was killed, 125 for our own failures, 126 or 127 when the
 * command cannot be run. */
int runEmulated(char **argv, const zelRunConfig *cfg);

#endif
