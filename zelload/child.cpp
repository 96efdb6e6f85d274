/*
 * Runs one child program at a time with a chosen environment and gathers its output, error text
 * and exit status. startChild forks and reports a failed exec as an errno; after a success
 * finishChild must follow, as it drains and closes both pipes and reaps the child, and runChild
 * does both in turn. The signal handler shares the current child's pid and the last signal with
 * the rest, so a caller can ask after a step whether to stop.
 */
#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t currentChild = 0;
// 0 until a first signal comes; a later one overwrites it, and nothing here resets it.
volatile sig_atomic_t pendingSignal = 0;

/* SIGINT reaches the child from the terminal itself; SIGTERM and SIGHUP
 * are passed on. Either way the run stops after the step. */
void caught(int sig)
{
	pendingSignal = sig;
	pid_t pid = currentChild;
	// The pid must be above 0, as kill with 0 would signal our whole process group.
	if (pid > 0 && sig != SIGINT)
		kill(pid, sig);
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

std::string ownFolder(const char **why)
{
	char path[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n < 0) {
		*why = strerror(errno);
		return "";
	}
	path[n] = '\0';
	char *slash = strrchr(path, '/');
	// A program directly under / is refused too, since cutting at that slash would leave an empty
	// path.
	if (!slash || slash == path) {
		*why = "not a path to a folder";
		return "";
	}
	*slash = '\0';
	return path;
}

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

int startChild(char *const *argv, const zlChildSetup *setup, zlRunning *r)
{
	// Built before the fork, so the child allocates nothing. The pointers lead into setup's own
	// strings.
	std::vector<char *> envp;
	for (const std::string &e : setup->env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);
	int out[2], err[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return errno;
	if (pipe2(err, O_CLOEXEC) != 0) {
		int e = errno;
		close(out[0]);
		close(out[1]);
		return e;
	}
	/* The exec's errno comes back on this pipe; it closes when exec works. */
	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0) {
		int e = errno;
		close(out[0]);
		close(out[1]);
		close(err[0]);
		close(err[1]);
		return e;
	}
	pid_t pid = fork();
	if (pid == 0) {
		// An ignored SIGPIPE would stay ignored across exec.
		signal(SIGPIPE, SIG_DFL);
		int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
		int e = 0;
		if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
			e = errno;
		else if (setup->cwd && chdir(setup->cwd) != 0)
			e = errno;
		else
			execve(argv[0], argv, envp.data());
		if (e == 0)
			e = errno;
		while (write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
		}
		// _exit keeps the child from flushing stdio buffers copied from the parent.
		_exit(127);
	}
	int forkErr = errno;
	// While the parent holds a write end, its reads would not see the end of the data.
	close(out[1]);
	close(err[1]);
	close(report[1]);
	if (pid < 0) {
		close(out[0]);
		close(err[0]);
		close(report[0]);
		return forkErr;
	}
	int e = 0;
	ssize_t n;
	do
		n = read(report[0], &e, sizeof e);
	while (n < 0 && errno == EINTR);
	close(report[0]);
	// A whole int means the child failed before or at exec; end of file means exec worked.
	if (n == ssize_t(sizeof e)) {
		close(out[0]);
		close(err[0]);
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
		return e;
	}
	r->pid = pid;
	r->out = out[0];
	r->err = err[0];
	forwardSignalsTo(pid);
	return 0;
}

void finishChild(zlRunning *r, zlFinished *f)
{
	f->out.clear();
	f->err.clear();
	int fds[2] = {r->out, r->err};
	std::string *into[2] = {&f->out, &f->err};
	// Both pipes are read together: a child blocked on a full error pipe would never close its
	// output. poll skips a descriptor of -1.
	while (fds[0] >= 0 || fds[1] >= 0) {
		pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
		if (poll(p, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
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
	for (int fd : fds)
		if (fd >= 0)
			close(fd);
	int ws = 0;
	while (waitpid(r->pid, &ws, 0) < 0 && errno == EINTR) {
	}
	forwardSignalsTo(0);
	// Death by signal 15 gives 143.
	f->status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	r->pid = -1;
	r->out = r->err = -1;
}

int runChild(char *const *argv, const zlChildSetup *setup, zlFinished *f)
{
	zlRunning r;
	int e = startChild(argv, setup, &r);
	if (e)
		return e;
	finishChild(&r, f);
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
