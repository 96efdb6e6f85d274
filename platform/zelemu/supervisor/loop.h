/*
 * The emulator's one thread: start the command under the filter, then poll
 * the listener, a pidfd of the command and a signalfd until the command
 * ends, answering each trapped call in turn.
 */
#ifndef ZELEMU_LOOP_H
#define ZELEMU_LOOP_H

#include <sys/resource.h>

struct zelRunConfig {
	const char *spoolDir; /* null: keep nothing */
	int failErrno;
	int maxLen;
	bool quiet;
	bool mountNs;
	bool sync; /* each spooled item on disk before its call returns */
	struct rlimit commandCore; /* the command's core limit: the one we had */
};

/* Runs argv to its end. Returns zelemu's exit status (diag.h): the
 * command's, ZELEMU_EXIT_SIGNAL_BASE + signal when it was killed, or one of
 * zelemu's own. */
int runEmulated(char **argv, const zelRunConfig *cfg);

#endif
