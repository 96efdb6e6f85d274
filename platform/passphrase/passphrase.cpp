/*
 * A passphrase read on the controlling terminal with echo off.
 *
 * What this reader must keep:
 * 1. The terminal is left exactly as it was found, whatever ends the read,
 *    a fatal signal included; a signal is only acted on after that.
 * 2. The typed bytes never reach the screen and never stay in memory
 *    longer than the caller's use: the buffer is wiped on the next call,
 *    and on every path that gives no result.
 * 3. The signals are blocked outside ppoll(), so one arriving between
 *    the check and the wait cannot leave the read blocked with the
 *    terminal silent. poll, not select: the terminal's descriptor may be
 *    past FD_SETSIZE in a program that holds many files open.
 * 4. A line longer than PASSPHRASE_MAX is refused whole, never cut: a cut
 *    password would be a different password.
 * 5. End of input on an empty line gives no password (null), where an
 *    empty line gives the empty one: a loader must not try "" on a Ctrl-D.
 *
 * libbsd's readpassphrase(3) does the terminal and the signals, but keeps
 * neither 3 nor 5: a signal that comes just before its read() can wait for a
 * line, and it answers "" both for an empty line and for end of input. It
 * also puts a newline before the prompt it shows again after a stop. So
 * this reader stays our own.
 */
#include "passphrase.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The signals that a user may send from the keyboard, or that end the
// session, while echo is off.
const int catchSigs[] = {SIGINT, SIGTERM, SIGTSTP, SIGHUP, SIGQUIT};
const int nSigs = sizeof catchSigs / sizeof catchSigs[0];

volatile sig_atomic_t caught[nSigs];
char passBuf[PASSPHRASE_MAX + 1];

void
onSignal(int sig)
{
	for (int i = 0; i < nSigs; i++)
		if (catchSigs[i] == sig)
			caught[i] = 1;
}

void
writeAll(int fd, const char *s, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, s, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		s += n;
		len -= (size_t)n;
	}
}

struct Guard {
	sigset_t oldMask;
	struct sigaction oldAct[nSigs];
	bool installed[nSigs];
};

// Blocks the signals and catches those the caller does not ignore.
void
catchSignals(Guard *g)
{
	sigset_t block;
	sigemptyset(&block);
	for (int i = 0; i < nSigs; i++)
		sigaddset(&block, catchSigs[i]);
	sigprocmask(SIG_BLOCK, &block, &g->oldMask);

	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = onSignal;
	sigemptyset(&sa.sa_mask);
	for (int i = 0; i < nSigs; i++) {
		caught[i] = 0;
		g->installed[i] = false;
		if (sigaction(catchSigs[i], nullptr, &g->oldAct[i]) == 0 &&
		    g->oldAct[i].sa_handler != SIG_IGN)
			g->installed[i] = sigaction(catchSigs[i], &sa, nullptr) == 0;
	}
}

// Gives the caller back its dispositions, raises what was caught while
// the signals are still blocked, then lets them through. Returns 1 when a
// stop was the only signal, so the read should start over.
int
releaseSignals(Guard *g)
{
	bool any = false, onlyStop = true;
	for (int i = 0; i < nSigs; i++) {
		if (g->installed[i])
			sigaction(catchSigs[i], &g->oldAct[i], nullptr);
		if (caught[i]) {
			any = true;
			if (catchSigs[i] != SIGTSTP)
				onlyStop = false;
			raise(catchSigs[i]);
		}
	}
	sigprocmask(SIG_SETMASK, &g->oldMask, nullptr);
	return any && onlyStop;
}

bool
anyCaught()
{
	for (int i = 0; i < nSigs; i++)
		if (caught[i])
			return true;
	return false;
}

enum ReadEnd { LINE, TOO_LONG, END_OF_INPUT, SIGNALLED, FAILED };

// Reads one line into passBuf with the signals blocked except inside the
// wait. A longer line is read to its end and reported as TOO_LONG.
ReadEnd
readLine(int fd, const sigset_t *waitMask)
{
	size_t n = 0;
	bool tooLong = false;
	for (;;) {
		struct pollfd in = {fd, POLLIN, 0};
		if (ppoll(&in, 1, nullptr, waitMask) < 0) {
			if (errno != EINTR)
				return FAILED;
			if (anyCaught())
				return SIGNALLED;
			continue;
		}
		char c;
		ssize_t k = read(fd, &c, 1);
		if (k < 0) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			return FAILED;
		}
		if (k == 0)
			return tooLong ? TOO_LONG : n > 0 ? LINE : END_OF_INPUT;
		if (c == '\n' || c == '\r')
			return tooLong ? TOO_LONG : LINE;
		if (n < PASSPHRASE_MAX)
			passBuf[n++] = c;
		else
			tooLong = true;
		c = 0;
	}
}

} // namespace

char *
getpassphrase(const char *prompt)
{
	explicit_bzero(passBuf, sizeof passBuf);
	int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;

	Guard g;
	ReadEnd end;
	for (;;) {
		catchSignals(&g);
		struct termios saved;
		if (tcgetattr(fd, &saved) < 0) {
			releaseSignals(&g);
			close(fd);
			return nullptr;
		}
		struct termios quiet = saved;
		quiet.c_lflag &= ~(ECHO | ECHONL);
		if (tcsetattr(fd, TCSAFLUSH, &quiet) < 0)
			end = FAILED;
		else {
			writeAll(fd, prompt, strlen(prompt));
			end = readLine(fd, &g.oldMask);
			if (end != SIGNALLED)
				writeAll(fd, "\n", 1);
		}
		tcsetattr(fd, TCSAFLUSH, &saved);
		if (end != SIGNALLED) {
			releaseSignals(&g);
			break;
		}
		explicit_bzero(passBuf, sizeof passBuf);
		if (!releaseSignals(&g))
			break;
	}
	close(fd);
	if (end == LINE)
		return passBuf;
	explicit_bzero(passBuf, sizeof passBuf);
	if (end == SIGNALLED)
		errno = EINTR;
	else if (end == TOO_LONG)
		errno = E2BIG;
	else if (end == END_OF_INPUT)
		errno = 0;
	return nullptr;
}
