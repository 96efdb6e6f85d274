/*
 * fork and exec rather than posix_spawn: each child must die with us
 * (PR_SET_PDEATHSIG), which fork clears and no spawn attribute sets. The
 * new session and the terminal alone posix_spawn could give
 * (POSIX_SPAWN_SETSID, then opening the terminal as a file action).
 */
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <initializer_list>

namespace {

volatile sig_atomic_t currentChild = 0;
// 0 until a first signal comes; a later one overwrites it, and nothing here resets it.
volatile sig_atomic_t pendingSignal = 0;

/* The child runs in a session of its own, which no terminal signals: each
 * of these is passed on to its whole session's group. The run stops after
 * the step. */
void caught(int sig)
{
	pendingSignal = sig;
	pid_t pid = currentChild;
	if (pid > 0)
		kill(-pid, sig);
}

/* Names taken over from our environment. SOFTHSM2_CONF points the token
 * module at its tokens; the sanitizer build's runtime options let a test
 * run keep its settings. */
const char *const kPassedOn[] = {
    "SOFTHSM2_CONF",
#ifdef ZEL_LOAD_SANITIZED
    "ASAN_OPTIONS",
    "UBSAN_OPTIONS",
    "LSAN_OPTIONS",
#endif
};

} // namespace

std::vector<std::string> childEnvironment()
{
	std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
	for (const char *name : kPassedOn) {
		const char *v = getenv(name);
		if (v)
			env.push_back(std::string(name) + "=" + v);
	}
	return env;
}

namespace {

/* A terminal for one child: raw, so that every byte of a password reaches
 * the loader as it is (no erase, kill, interrupt or end-of-file keys, no
 * CR to NL), with echo on, so that a loader turning it off to read a
 * password is seen. Packet mode: a flush of its input, which a loader
 * does as it turns echo off, wakes the master's poll. */
int openTerminal(int *master, int *slaveFd, char *slaveName, size_t size)
{
	int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (m < 0)
		return errno;
	termios t;
	int one = 1;
	if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, slaveName, size) != 0 || tcgetattr(m, &t) != 0) {
		int e = errno;
		close(m);
		return e;
	}
	cfmakeraw(&t);
	t.c_lflag |= ECHO;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	if (tcsetattr(m, TCSANOW, &t) != 0 || ioctl(m, TIOCPKT, &one) != 0) {
		int e = errno;
		close(m);
		return e;
	}
	/* Without a slave open the master reads as hung up; the child's own
	 * goes with its exec. */
	int sl = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
	/* grantpt leaves it writable by the tty group (for write(1)): no one
	 * but us puts text on a terminal whose prompts we answer. */
	if (sl >= 0 && fchmod(sl, 0600) != 0) {
		close(sl);
		sl = -1;
	}
	if (sl < 0) {
		int e = errno;
		close(m);
		return e;
	}
	*master = m;
	*slaveFd = sl;
	return 0;
}

void closeAll(std::initializer_list<int> fds)
{
	for (int fd : fds)
		if (fd >= 0)
			close(fd);
}

/* The errno of what failed: the step before exec, or exec itself. */
int prepareAndExec(char *const *argv, char *const *envp, const char *cwd, const char *slave, int out, int err,
    pid_t parent)
{
	signal(SIGPIPE, SIG_DFL);
	if (setsid() < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
		return errno;
	if (getppid() != parent)
		_exit(127); /* we are gone already */
	if (slave[0]) {
		/* A session leader's first terminal opened becomes its own. */
		int tty = open(slave, O_RDWR | O_CLOEXEC);
		if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
			return errno;
	}
	int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
		return errno;
	if (cwd && chdir(cwd) != 0)
		return errno;
	execve(argv[0], argv, envp);
	return errno;
}

/*
 * In the child: a session of its own, so that the terminal becomes its
 * controlling terminal and what the administrator's terminal sends reaches
 * it only through us; and death with us, so that nothing of a run
 * outlives a zel-load that was killed. What failed goes back on REPORT.
 */
[[noreturn]] void execChild(char *const *argv, char *const *envp, const char *cwd, const char *slave, int out,
    int err, int report, pid_t parent)
{
	int e = prepareAndExec(argv, envp, cwd, slave, out, err, parent);
	while (write(report, &e, sizeof e) < 0 && errno == EINTR) {
	}
	_exit(127);
}

} // namespace

int startChild(char *const *argv, const zlChildSetup *setup, zlRunning *r)
{
	std::vector<char *> envp;
	for (const std::string &e : setup->env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);
	int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
	int master = -1, slaveFd = -1;
	char slave[64] = "";
	int e = 0;
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
		e = errno;
	else if (setup->terminal)
		e = openTerminal(&master, &slaveFd, slave, sizeof slave);
	if (e) {
		closeAll({out[0], out[1], err[0], err[1], report[0], report[1]});
		return e;
	}
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0)
		execChild(argv, envp.data(), setup->cwd, slave, out[1], err[1], report[1], parent);
	int forkErr = errno;
	closeAll({out[1], err[1], report[1]});
	if (pid < 0) {
		closeAll({out[0], err[0], report[0], master, slaveFd});
		return forkErr;
	}
	ssize_t n;
	do
		n = read(report[0], &e, sizeof e);
	while (n < 0 && errno == EINTR);
	close(report[0]);
	if (n == ssize_t(sizeof e)) {
		closeAll({out[0], err[0], master, slaveFd});
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
		return e;
	}
	r->pid = pid;
	r->out = out[0];
	r->err = err[0];
	r->tty = master;
	r->ttySlave = slaveFd;
	forwardSignalsTo(pid);
	return 0;
}

namespace {

/* What a child writes on its terminal since it was last answered. */
struct Dialogue {
	const zlAnswer *answer;
	bool prompted; /* something other than line ends since the answer */
};

/* Reads what the terminal has; false once it has nothing more to give. */
bool readTerminal(int fd, Dialogue *d)
{
	char buf[512];
	ssize_t n = read(fd, buf, sizeof buf);
	if (n < 0 && (errno == EINTR || errno == EAGAIN))
		return true;
	if (n <= 0)
		return false;
	/* Packet mode: the first byte says what the rest is; 0 is data. */
	if (buf[0] == 0)
		for (ssize_t i = 1; i < n; i++)
			if (buf[i] != '\r' && buf[i] != '\n')
				d->prompted = true;
	explicit_bzero(buf, sizeof buf);
	return true;
}

/* A loader asks for a password by writing its prompt with echo off. */
bool isAsking(int fd, const Dialogue *d)
{
	termios t;
	return d->prompted && tcgetattr(fd, &t) == 0 && !(t.c_lflag & ECHO);
}

void writeAll(int fd, const char *p, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		p += n;
		len -= size_t(n);
	}
}

/* Answers a request, or ends the child's whole session when it cannot be
 * answered: the first request gets the password, a second one means it
 * was refused (another try would count against the token's retries). */
void answerRequest(zlRunning *r, Dialogue *d, zlFinished *f)
{
	f->asked++;
	d->prompted = false;
	if (f->asked > 1 || !d->answer || !d->answer->password) {
		f->cutShort = true;
		kill(-r->pid, SIGKILL);
		return;
	}
	writeAll(r->tty, d->answer->password, strlen(d->answer->password));
	writeAll(r->tty, "\n", 1);
}

} // namespace

void finishChild(zlRunning *r, zlFinished *f, const zlAnswer *answer)
{
	f->out.clear();
	f->err.clear();
	f->asked = 0;
	f->cutShort = false;
	Dialogue d = {answer, false};
	int fds[2] = {r->out, r->err};
	std::string *into[2] = {&f->out, &f->err};
	while (fds[0] >= 0 || fds[1] >= 0) {
		pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {r->tty, POLLIN | POLLPRI, 0}};
		/* Between a prompt and echo going off (the flush that wakes us
		 * comes just before the change) a short look again suffices. */
		int timeout = r->tty >= 0 && d.prompted ? 1 : -1;
		int ready = poll(p, 3, timeout);
		if (ready < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (r->tty >= 0 && (p[2].revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) && !readTerminal(r->tty, &d)) {
			close(r->tty);
			r->tty = -1;
		}
		if (r->tty >= 0 && isAsking(r->tty, &d))
			answerRequest(r, &d, f);
		for (int i = 0; i < 2; i++) {
			if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buf[4096];
			ssize_t n = read(fds[i], buf, sizeof buf);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				close(fds[i]);
				fds[i] = -1;
				continue;
			}
			into[i]->append(buf, size_t(n));
		}
	}
	closeAll({fds[0], fds[1], r->tty, r->ttySlave});
	int ws = 0;
	while (waitpid(r->pid, &ws, 0) < 0 && errno == EINTR) {
	}
	forwardSignalsTo(0);
	f->status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	r->pid = -1;
	r->out = r->err = r->tty = r->ttySlave = -1;
}

int runChild(char *const *argv, const zlChildSetup *setup, zlFinished *f, const zlAnswer *answer)
{
	zlRunning r;
	int e = startChild(argv, setup, &r);
	if (e)
		return e;
	finishChild(&r, f, answer);
	return 0;
}

// For "a\nb\r\n" end drops to 3, the newline before it is at 1, and the result is "b". Text of
// line ends alone gives "".
std::string lastLine(const std::string &text)
{
	size_t end = text.size();
	while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
		end--;
	size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
	start = start == std::string::npos ? 0 : start + 1;
	return end > start ? text.substr(start, end - start) : "";
}

void catchSignals()
{
	struct sigaction sa = {};
	sa.sa_handler = caught;
	sigemptyset(&sa.sa_mask);
	// Restarts interrupted reads and waits, but not poll, which is why finishChild handles EINTR
	// itself.
	sa.sa_flags = SA_RESTART;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGHUP, &sa, nullptr);
}

int caughtSignal() { return pendingSignal; }

void forwardSignalsTo(pid_t pid) { currentChild = pid; }
