#include "loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "diag.h"
#include "launch.h"
#include "notify.h"
#include "seccompdefs.h"

namespace {

int notifSizes(zelEmu *e)
{
	seccomp_notif_sizes sizes = {};
	if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
		return errno;
	e->notifSize = std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
	e->respSize = std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp));
	return 0;
}

int exitStatus(int ws)
{
	if (WIFEXITED(ws))
		return WEXITSTATUS(ws);
	if (WIFSIGNALED(ws))
		return ZELEMU_EXIT_SIGNAL_BASE + WTERMSIG(ws);
	return ZELEMU_EXIT_FAILURE;
}

int serve(zelEmu *e, zelLaunch *l)
{
	int sigfd = signalfd(-1, &l->forwarded, SFD_CLOEXEC);
	bool listening = true;
	for (;;) {
		pollfd fds[3] = {
		    {l->pidfd, POLLIN, 0},
		    {sigfd, POLLIN, 0},
		    {listening ? e->listener : -1, POLLIN, 0},
		};
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR)
				continue;
			zelemuSay("poll: %s", strerror(errno));
			kill(l->pid, SIGKILL);
			break;
		}
		if (fds[1].revents & POLLIN) {
			signalfd_siginfo si;
			if (read(sigfd, &si, sizeof si) == sizeof si)
				kill(l->pid, int(si.ssi_signo));
		}
		if (fds[2].revents & POLLIN) {
			if (answerOne(e) != 0) {
				zelemuSay("seccomp listener: %s", strerror(errno));
				kill(l->pid, SIGKILL);
				listening = false;
			}
		} else if (fds[2].revents & (POLLHUP | POLLERR)) {
			listening = false; /* no process is left under the filter */
		}
		if (fds[0].revents & POLLIN)
			break;
	}
	/* Calls already made by what the command leaves behind still get an
	 * answer; later ones fail once the listener is gone. */
	for (;;) {
		pollfd p = {e->listener, POLLIN, 0};
		if (!listening || poll(&p, 1, 0) != 1 || !(p.revents & POLLIN) || answerOne(e) != 0)
			break;
	}
	int ws = 0;
	while (waitpid(l->pid, &ws, 0) < 0) {
		if (errno != EINTR) {
			zelemuSay("waitpid: %s", strerror(errno));
			return ZELEMU_EXIT_FAILURE;
		}
	}
	if (sigfd >= 0)
		close(sigfd);
	return exitStatus(ws);
}

} // namespace

int runEmulated(char **argv, const zelRunConfig *cfg)
{
	zelSpool spool;
	zelEmu e = {};
	e.devfd = -1;
	e.failErrno = cfg->failErrno;
	e.maxLen = cfg->maxLen;
	e.quiet = cfg->quiet;
	e.addfdSend = true;
	if (cfg->spoolDir) {
		const char *why = nullptr;
		int err = spoolOpen(cfg->spoolDir, cfg->sync, &spool, &why);
		if (err) {
			zelemuSay("%s: %s", cfg->spoolDir, why ? why : strerror(err));
			return ZELEMU_EXIT_FAILURE;
		}
		e.spool = &spool;
	}
	int err = notifSizes(&e);
	if (err) {
		zelemuSay("seccomp: %s", strerror(err));
		return ZELEMU_EXIT_FAILURE;
	}
	/* The device file is made when the command first opens the device:
	 * most runs never do (every command a loader runs under us). */
	e.handsOutDevice = !cfg->mountNs;
	zelLaunch l;
	int status = launch(argv, cfg->mountNs, &cfg->commandCore, &l);
	if (status != 0)
		return status;
	e.listener = l.listener;
	if (cfg->mountNs)
		e.device = l.node;
	if (!l.killableWait)
		zelemuNote(cfg->quiet, "this kernel lacks SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV; "
		          "a signal during a hand-off makes the command repeat it");
	if (!l.syncWake)
		zelemuNote(cfg->quiet, "this kernel lacks SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP; answers may be slower");
	return serve(&e, &l);
}
