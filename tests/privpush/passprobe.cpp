// Calls getpassphrase() as a program would and prints what it returned
// on standard output, which the tests send to a file apart from the
// terminal.
//   passprobe [-h] [-2] [-f N] PROMPT
//   -h  handlers for SIGINT, SIGTERM, SIGTSTP and SIGQUIT that print
//       "caught SIG echo=E" with the terminal's ECHO flag at that moment
//   -2  reads twice, then tells whether the bytes past the second answer
//       still hold anything of the first
//   -f  holds descriptors 3 to N-1 open, so that the reader's terminal is
//       descriptor N or higher
// A null result prints "null", and "null E2BIG" for a line too long.
#include <passphrase.h>

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

static int ttyFd = -1;

static void
onSignal(int sig)
{
	struct termios t;
	char line[32] = "caught ";
	size_t n = strlen(line);
	if (sig >= 10)
		line[n++] = (char)('0' + sig / 10);
	line[n++] = (char)('0' + sig % 10);
	memcpy(line + n, " echo=", 6);
	n += 6;
	line[n++] = tcgetattr(ttyFd, &t) == 0 && (t.c_lflag & ECHO) ? '1' : '0';
	line[n++] = '\n';
	if (write(1, line, n) < 0)
		_exit(3);
}

static void
show(const char *p)
{
	if (p == NULL)
		printf(errno == E2BIG ? "null E2BIG\n" : "null\n");
	else
		printf("[%s]\n", p);
	fflush(stdout);
}

int
main(int argc, char **argv)
{
	bool handlers = false, twice = false;
	int fill = 0;
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		if (strcmp(argv[i], "-h") == 0)
			handlers = true;
		else if (strcmp(argv[i], "-2") == 0)
			twice = true;
		else if (strcmp(argv[i], "-f") == 0 && i + 1 < argc)
			fill = atoi(argv[++i]);
	}
	if (fill > 0) {
		struct rlimit lim;
		getrlimit(RLIMIT_NOFILE, &lim);
		if (lim.rlim_cur < (rlim_t)fill + 8) {
			lim.rlim_cur = (rlim_t)fill + 8;
			if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
				perror("passprobe: setrlimit");
				return 2;
			}
		}
		for (int fd = 3; fd < fill; fd++)
			if (fcntl(fd, F_GETFD) < 0 && dup2(2, fd) < 0) {
				perror("passprobe: dup2");
				return 2;
			}
	}
	const char *prompt = i < argc ? argv[i] : "";
	if (handlers) {
		ttyFd = open("/dev/tty", O_RDONLY | O_NOCTTY);
		struct sigaction sa;
		memset(&sa, 0, sizeof sa);
		sa.sa_handler = onSignal;
		for (int sig : {SIGINT, SIGTERM, SIGTSTP, SIGQUIT})
			sigaction(sig, &sa, NULL);
	}

	char *first = getpassphrase(prompt);
	show(first);
	if (twice) {
		char *second = getpassphrase(prompt);
		show(second);
		if (first != NULL && second == first) {
			bool clean = true;
			for (size_t k = strlen(second); k < PASSPHRASE_MAX + 1; k++)
				clean = clean && second[k] == '\0';
			printf("tail=%s\n", clean ? "zero" : "dirty");
		}
	}
	return 0;
}
