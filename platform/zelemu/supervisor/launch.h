/*
 * Starting the command under the filter. The child sets PR_SET_PDEATHSIG
 * and no_new_privs, installs the filter with a new listener, passes the
 * listener to us over a socket pair and execs the command. With mountNs
 * the child first gets a private mount namespace whose /dev holds a real
 * character node "/dev/zel" (mountns.h), and only the ioctl is trapped.
 */
#ifndef ZELEMU_LAUNCH_H
#define ZELEMU_LAUNCH_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include "fdident.h"

struct zelLaunch {
	pid_t pid;
	int pidfd;
	int listener;
	bool killableWait;  /* the filter has SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV */
	bool syncWake;      /* the listener has SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP */
	zelFileId node;     /* with mountNs: the node the child made */
	sigset_t forwarded; /* blocked here, read through a signalfd */
};

/*
 * Starts argv under the filter. Returns 0 with *l filled, or the exit
 * status for zelemu to end with (ZELEMU_EXIT_FAILURE for its own failures,
 * ZELEMU_EXIT_CANNOT_RUN or ZELEMU_EXIT_NOT_FOUND when the command cannot be
 * run) after printing one line on standard error. The command gets CORE
 * as its core limit: the one zelemu had before it turned its own off.
 */
int launch(char **argv, bool mountNs, const struct rlimit *core, zelLaunch *l);

#endif
