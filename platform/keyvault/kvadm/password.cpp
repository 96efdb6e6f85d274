#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "kvadm.h"

// The terminal's settings while echo is off, put back by a signal too.
static int ttyFd = -1;
static struct termios ttySaved;
static volatile sig_atomic_t ttyEchoOff = 0;
static const int ttySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

static void restoreAndRaise(int sig)
{
	if (ttyEchoOff)
		tcsetattr(ttyFd, TCSAFLUSH, &ttySaved);
	signal(sig, SIG_DFL);
	raise(sig);
}

// Reads one line from FD up to the newline, which is not kept. 0, or 1
// after a message. Byte by byte, so nothing past the line is consumed.
static int readLine(int fd, char *buf, size_t size, const char *from)
{
	size_t n = 0;
	bool any = false;
	for (;;) {
		char c;
		ssize_t r = read(fd, &c, 1);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0) {
			warnx("cannot read the password from %s: %s", from, strerror(errno));
			return 1;
		}
		if (r == 0) {
			if (!any) {
				warnx("no password on %s", from);
				return 1;
			}
			break;
		}
		any = true;
		if (c == '\n')
			break;
		if (n + 1 >= size) {
			warnx("password longer than %zu bytes", size - 1);
			return 1;
		}
		buf[n++] = c;
	}
	buf[n] = '\0';
	return 0;
}

static int askTerminal(const char *prompt, char *buf, size_t size)
{
	struct termios t = ttySaved;
	t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
	// Echo off before the prompt: what is typed as soon as it shows must
	// neither echo nor be flushed away.
	ttyEchoOff = 1;
	tcsetattr(ttyFd, TCSAFLUSH, &t);
	if (write(ttyFd, prompt, strlen(prompt)) < 0) {
		warnx("cannot write to the terminal: %s", strerror(errno));
		tcsetattr(ttyFd, TCSAFLUSH, &ttySaved);
		ttyEchoOff = 0;
		return 1;
	}
	int rc = readLine(ttyFd, buf, size, "the terminal");
	tcsetattr(ttyFd, TCSAFLUSH, &ttySaved);
	ttyEchoOff = 0;
	if (write(ttyFd, "\n", 1) < 0) {
		// the password is read; a lost newline on the terminal is harmless
	}
	return rc;
}

int readPassword(bool fromStdin, bool askTwice, char *buf, size_t size)
{
	if (fromStdin)
		return readLine(0, buf, size, "standard input");
	ttyFd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
	if (ttyFd < 0) {
		warnx("cannot open /dev/tty: %s (use --password-stdin)", strerror(errno));
		return 1;
	}
	if (tcgetattr(ttyFd, &ttySaved) != 0) {
		warnx("cannot read the terminal settings: %s", strerror(errno));
		close(ttyFd);
		return 1;
	}
	struct sigaction sa, old[sizeof ttySignals / sizeof ttySignals[0]];
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = restoreAndRaise;
	for (size_t i = 0; i < sizeof ttySignals / sizeof ttySignals[0]; i++)
		sigaction(ttySignals[i], &sa, &old[i]);
	int rc = askTerminal("Password: ", buf, size);
	if (rc == 0 && askTwice) {
		char again[KVADM_PASSWORD_MAX + 1];
		rc = askTerminal("Repeat password: ", again, sizeof again);
		if (rc == 0 && strcmp(again, buf) != 0) {
			warnx("the passwords do not match");
			rc = 1;
		}
		OPENSSL_cleanse(again, sizeof again);
	}
	for (size_t i = 0; i < sizeof ttySignals / sizeof ttySignals[0]; i++)
		sigaction(ttySignals[i], &old[i], nullptr);
	close(ttyFd);
	ttyFd = -1;
	return rc;
}
