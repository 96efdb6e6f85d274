/*
 * launcher: the floor under zelemu's own cost. It starts a command as a
 * supervisor must at the least (vfork, exec, wait for it) and nothing
 * more; bench/run times zelemu against it.
 *
 *   launcher [-l | -t] -- COMMAND [ARGS...]
 *
 * With -l it also does what any supervisor of a command's system calls
 * must: the child sets no_new_privs and installs a seccomp filter with a
 * user-notification listener before it execs, and hands the listener to
 * the launcher over a socket pair, which holds it, idle, until the command
 * has ended. The filter is one instruction that allows every call, so no
 * call ever waits on the listener.
 *
 * With -t the filter is zelemu's own program (bench/filterprog writes it
 * out at build time), so the calls zelemu traps stop here too, and the
 * launcher answers each as the least that an emulator of a device path
 * must: it reads the call's first nine bytes of path (the length of
 * "/dev/zel" with its NUL) from the command's memory and lets the call
 * through, on the command's own core as zelemu does. That is the floor of
 * anything that has to see the opens of a path, which a filter cannot
 * read, those of the dynamic loader included.
 *
 * Exit status: the command's, 128 + its signal, 127 when it cannot be run,
 * 126 when the listener cannot be made. Built static, as zelemu is.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "seccompdefs.h"

static struct sock_filter zelemuFilter[] = {
#include "zelfilter.inc"
};

static void sendListener(int sock, int fd)
{
	char byte = 0;
	struct iovec iov = {&byte, 1};
	union {
		struct cmsghdr align;
		char bytes[CMSG_SPACE(sizeof(int))];
	} control;
	memset(&control, 0, sizeof control);
	struct msghdr mh = {0};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = control.bytes;
	mh.msg_controllen = sizeof control.bytes;
	struct cmsghdr *c = CMSG_FIRSTHDR(&mh);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	memcpy(CMSG_DATA(c), &fd, sizeof fd);
	while (sendmsg(sock, &mh, MSG_NOSIGNAL) < 0 && errno == EINTR) {
	}
}

/* The listener the child sent, or -1. */
static int receiveListener(int sock)
{
	char byte;
	struct iovec iov = {&byte, 1};
	union {
		struct cmsghdr align;
		char bytes[CMSG_SPACE(sizeof(int))];
	} control;
	struct msghdr mh = {0};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	mh.msg_control = control.bytes;
	mh.msg_controllen = sizeof control.bytes;
	ssize_t n;
	do
		n = recvmsg(sock, &mh, MSG_CMSG_CLOEXEC);
	while (n < 0 && errno == EINTR);
	struct cmsghdr *c = n > 0 ? CMSG_FIRSTHDR(&mh) : NULL;
	int fd = -1;
	if (c != NULL && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
		memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

/* Where a trapped call's path is: open's first argument, the others'
 * second (ioctl has none). */
static int pathArg(const struct seccomp_data *d)
{
	if (d->arch == AUDIT_ARCH_X86_64)
		return d->nr == 2 ? 0 : d->nr == 16 ? -1 : 1;
	return d->nr == 5 ? 0 : d->nr == 54 ? -1 : 1;
}

/* Lets every trapped call through once its path is read, until no process
 * is left under the filter. */
static void answerAll(int listener)
{
	for (;;) {
		struct pollfd p = {listener, POLLIN, 0};
		if (poll(&p, 1, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (!(p.revents & POLLIN))
			return;
		struct seccomp_notif req;
		memset(&req, 0, sizeof req);
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0)
			continue;
		int arg = pathArg(&req.data);
		if (arg >= 0) {
			char path[9];
			struct iovec local = {path, sizeof path};
			struct iovec remote = {(void *)(uintptr_t)req.data.args[arg], sizeof path};
			(void)process_vm_readv(req.pid, &local, 1, &remote, 1, 0);
		}
		struct seccomp_notif_resp resp = {req.id, 0, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE};
		(void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
	}
}

int main(int argc, char **argv)
{
	/* Set once, before vfork, and never again: the child shares them. */
	const int trap = argc > 1 && strcmp(argv[1], "-t") == 0;
	const int listen = trap || (argc > 1 && strcmp(argv[1], "-l") == 0);
	const int i = 1 + listen;
	if (i + 1 >= argc || strcmp(argv[i], "--") != 0) {
		static const char usage[] = "usage: launcher [-l | -t] -- COMMAND [ARGS...]\n";
		(void)!write(2, usage, sizeof usage - 1);
		return 2;
	}
	char **command = argv + i + 1;
	int sv[2] = {-1, -1};
	if (listen && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
		return 126;
	struct sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	struct sock_fprog prog = {1, &allow};
	if (trap) {
		prog.len = sizeof zelemuFilter / sizeof zelemuFilter[0];
		prog.filter = zelemuFilter;
	}
	pid_t pid = vfork();
	if (pid < 0)
		return 126;
	if (pid == 0) {
		if (listen) {
			long fd = -1;
			if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
				fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
			if (fd < 0)
				_exit(126);
			if (trap)
				(void)ioctl((int)fd, SECCOMP_IOCTL_NOTIF_SET_FLAGS, SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP);
			sendListener(sv[1], (int)fd);
			close((int)fd);
		}
		execvp(command[0], command);
		_exit(127);
	}
	int listener = -1;
	if (listen) {
		close(sv[1]);
		listener = receiveListener(sv[0]);
		close(sv[0]);
		if (trap && listener >= 0)
			answerAll(listener);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return 126;
	if (listen && listener < 0)
		return 126;
	if (listener >= 0)
		close(listener);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
