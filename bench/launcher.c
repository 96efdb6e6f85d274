/*
 * launcher: the floor under zelemu's own cost. It starts a command as a
 * supervisor must at the least (vfork, exec, wait for it) and nothing
 * more; bench/run times zelemu against it.
 *
 *   launcher [-l] -- COMMAND [ARGS...]
 *
 * With -l it also does what any supervisor of a command's system calls
 * must: the child sets no_new_privs and installs a seccomp filter with a
 * user-notification listener before it execs, and hands the listener to
 * the launcher over a socket pair, which holds it, idle, until the command
 * has ended. The filter is one instruction that allows every call, so no
 * call ever waits on the listener. Exit status: the command's, 128 + its
 * signal, 127 when it cannot be run, 126 when the listener cannot be made.
 * Built static, as zelemu is.
 */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

int main(int argc, char **argv)
{
	int listen = 0, i = 1;
	if (i < argc && strcmp(argv[i], "-l") == 0) {
		listen = 1;
		i++;
	}
	if (i + 1 >= argc || strcmp(argv[i], "--") != 0) {
		static const char usage[] = "usage: launcher [-l] -- COMMAND [ARGS...]\n";
		(void)!write(2, usage, sizeof usage - 1);
		return 2;
	}
	char **command = argv + i + 1;
	int sv[2] = {-1, -1};
	if (listen && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
		return 126;
	struct sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
	struct sock_fprog prog = {1, &allow};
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
