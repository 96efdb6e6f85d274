// jobshell CMD ARGS...: runs CMD as the foreground job of its own process
// group on the controlling terminal, as an interactive shell does. When
// the job stops (Ctrl-Z), it takes the terminal back, puts back the modes
// the terminal had when the job started, writes "stopped" on its own line
// and waits for a line (any, "fg" say) typed with its modes; then it hands
// the terminal back to the job and continues it. Exits with the job's
// status. For tests only.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: jobshell CMD ARGS...\n");
		return 2;
	}
	int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
	struct termios modes;
	if (tty < 0 || tcgetattr(tty, &modes) != 0) {
		perror("jobshell: /dev/tty");
		return 2;
	}
	// A shell moves the terminal between groups without being stopped.
	signal(SIGTTOU, SIG_IGN);
	pid_t job = fork();
	if (job == 0) {
		setpgid(0, 0);
		tcsetpgrp(tty, getpid());
		signal(SIGTTOU, SIG_DFL);
		execvp(argv[1], argv + 1);
		_exit(127);
	}
	setpgid(job, job);
	tcsetpgrp(tty, job);
	for (;;) {
		int ws;
		if (waitpid(job, &ws, WUNTRACED) < 0) {
			if (errno == EINTR)
				continue;
			return 2;
		}
		if (WIFEXITED(ws))
			return WEXITSTATUS(ws);
		if (WIFSIGNALED(ws))
			return 128 + WTERMSIG(ws);
		tcsetpgrp(tty, getpgrp());
		tcsetattr(tty, TCSADRAIN, &modes);
		if (write(tty, "stopped\n", 8) != 8)
			return 2;
		char c;
		while (read(tty, &c, 1) == 1 && c != '\n') {
		}
		tcsetpgrp(tty, job);
		kill(-job, SIGCONT);
	}
}
