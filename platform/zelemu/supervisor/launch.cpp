#include "launch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "diag.h"
#include "filter.h"
#include "mountns.h"

namespace {

/* What the child tells us, with the listener attached to MSG_LISTENER. */
enum { MSG_LISTENER, MSG_SETUP_FAILED, MSG_EXEC_FAILED };

struct ChildMsg {
	int kind;
	int err;
	int killableWait;
	int syncWake; /* SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP is set on the listener */
	char what[48]; /* the step that failed */
	zelFileId node;
};

void sendMsg(int sock, const ChildMsg &m, int fd)
{
	iovec iov = {const_cast<ChildMsg *>(&m), sizeof m};
	msghdr mh = {};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	if (fd >= 0) {
		mh.msg_control = control;
		mh.msg_controllen = sizeof control;
		cmsghdr *c = CMSG_FIRSTHDR(&mh);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(c), &fd, sizeof fd);
	}
	while (sendmsg(sock, &mh, MSG_NOSIGNAL) < 0 && errno == EINTR) {
	}
}

/* 1 with *m (and *fd when one came), 0 at end of stream, -1 on error. */
int recvMsg(int sock, ChildMsg *m, int *fd)
{
	*fd = -1;
	iovec iov = {m, sizeof *m};
	msghdr mh = {};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	mh.msg_control = control;
	mh.msg_controllen = sizeof control;
	ssize_t n;
	do
		n = recvmsg(sock, &mh, MSG_CMSG_CLOEXEC);
	while (n < 0 && errno == EINTR);
	if (n < 0)
		return -1;
	for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
			memcpy(fd, CMSG_DATA(c), sizeof *fd);
	if (n == 0)
		return 0;
	return size_t(n) == sizeof *m ? 1 : -1;
}

[[noreturn]] void childFail(int sock, const char *what, int err)
{
	ChildMsg m = {};
	m.kind = MSG_SETUP_FAILED;
	m.err = err;
	snprintf(m.what, sizeof m.what, "%s", what);
	sendMsg(sock, m, -1);
	_exit(ZELEMU_EXIT_FAILURE);
}

int installFilter(const sock_fprog *prog, bool *killable)
{
	unsigned long flags = SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV;
	*killable = true;
	long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, prog);
	if (fd < 0 && errno == EINVAL) {
		/* Before Linux 6.0: a signal may then interrupt a trapped call. */
		*killable = false;
		flags &= ~SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV;
		fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, prog);
	}
	return int(fd);
}

/* Without a mount namespace to set up, the child runs as vfork(2) makes it,
 * in our memory until it execs, so that starting the command costs no copy
 * of our address space: it calls nothing that allocates or takes a lock. */
[[noreturn]] void runChild(char **argv, bool mountNs, const struct rlimit *core, const sock_fprog *filter,
    pid_t parent, int sock, const struct sigaction *oldInt, const struct sigaction *oldQuit,
    const sigset_t *oldMask)
{
	/* Our own limit is off for our secrets, not for the command's crashes. */
	if (setrlimit(RLIMIT_CORE, core) != 0)
		childFail(sock, "core limit", errno);
	sigaction(SIGINT, oldInt, nullptr);
	sigaction(SIGQUIT, oldQuit, nullptr);
	sigprocmask(SIG_SETMASK, oldMask, nullptr);
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
		childFail(sock, "prctl", errno);
	if (getppid() != parent)
		_exit(ZELEMU_EXIT_FAILURE);
	ChildMsg m = {};
	m.kind = MSG_LISTENER;
	if (mountNs) {
		const char *step = nullptr;
		int err = setupMountNamespace(&m.node, &step);
		if (err)
			childFail(sock, step, err);
	}
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		childFail(sock, "no_new_privs", errno);
	bool killable = false;
	int listener = installFilter(filter, &killable);
	if (listener < 0)
		childFail(sock, "seccomp", errno);
	m.killableWait = killable;
	/* Answers on the command's own core from its very first call: set
	 * here, before the command runs, and allowed by the filter (only
	 * I_STR stops). */
	m.syncWake = ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP) == 0;
	/* From here on our open and ioctl calls are trapped: make none. */
	sendMsg(sock, m, listener);
	close(listener);
	execvp(argv[0], argv);
	ChildMsg e = {};
	e.kind = MSG_EXEC_FAILED;
	e.err = errno;
	sendMsg(sock, e, -1);
	_exit(ZELEMU_EXIT_NOT_FOUND);
}

int reapFailed(pid_t pid)
{
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
	return ZELEMU_EXIT_FAILURE;
}

} // namespace

int launch(char **argv, bool mountNs, const struct rlimit *core, zelLaunch *l)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
		zelemuSay("socketpair: %s", strerror(errno));
		return ZELEMU_EXIT_FAILURE;
	}
	/* The terminal sends these to the whole foreground group, the command
	 * included: we stay to answer its calls and report its status. */
	struct sigaction ign = {}, oldInt, oldQuit;
	ign.sa_handler = SIG_IGN;
	sigaction(SIGINT, &ign, &oldInt);
	sigaction(SIGQUIT, &ign, &oldQuit);
	sigset_t oldMask;
	sigemptyset(&l->forwarded);
	sigaddset(&l->forwarded, SIGTERM);
	sigaddset(&l->forwarded, SIGHUP);
	sigprocmask(SIG_BLOCK, &l->forwarded, &oldMask);

	std::vector<sock_filter> insns = buildFilter(!mountNs);
	sock_fprog filter = {static_cast<unsigned short>(insns.size()), insns.data()};
	pid_t parent = getpid();
	pid_t pid = mountNs ? fork() : vfork();
	if (pid < 0) {
		zelemuSay("fork: %s", strerror(errno));
		return ZELEMU_EXIT_FAILURE;
	}
	if (pid == 0) {
		close(sv[0]);
		runChild(argv, mountNs, core, &filter, parent, sv[1], &oldInt, &oldQuit, &oldMask);
	}
	close(sv[1]);
	l->pid = pid;
	l->pidfd = -1;
	l->listener = -1;

	ChildMsg m = {};
	int fd = -1;
	int got = recvMsg(sv[0], &m, &fd);
	if (got != 1 || m.kind != MSG_LISTENER || fd < 0) {
		if (got == 1 && m.kind == MSG_SETUP_FAILED)
			zelemuSay("%s: %s", m.what, strerror(m.err));
		else
			zelemuSay("the command's process ended before it started");
		if (fd >= 0)
			close(fd);
		close(sv[0]);
		return reapFailed(pid);
	}
	l->listener = fd;
	l->killableWait = m.killableWait != 0;
	l->syncWake = m.syncWake != 0;
	l->node = m.node;

	/* The socket closes when exec succeeds; a message means it failed. */
	int extra = -1;
	got = recvMsg(sv[0], &m, &extra);
	close(sv[0]);
	if (extra >= 0)
		close(extra);
	if (got == 1 && m.kind == MSG_EXEC_FAILED) {
		zelemuSay("%s: %s", argv[0], strerror(m.err));
		close(l->listener);
		reapFailed(pid);
		return m.err == ENOENT ? ZELEMU_EXIT_NOT_FOUND : ZELEMU_EXIT_CANNOT_RUN;
	}

	l->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
	if (l->pidfd < 0) {
		zelemuSay("pidfd_open: %s", strerror(errno));
		kill(pid, SIGKILL);
		return reapFailed(pid);
	}
	return 0;
}
