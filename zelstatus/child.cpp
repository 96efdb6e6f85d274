#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t runningChild = 0;

const char *const kPassedOn[] = {
#ifdef ZEL_STATUS_SANITIZED
    "ASAN_OPTIONS",
    "UBSAN_OPTIONS",
    "LSAN_OPTIONS",
#endif
    nullptr,
};

/*
 * Starts ARGV with standard input on /dev/null and its output on OUT and
 * ERR; posix_spawn reports a failed exec as its own errno. SIGALRM (the
 * plugin's timeout) is held off until runningChild names the child, so
 * that the timeout never leaves a kvadm behind; the child starts with our
 * signal mask as it was, and SIGPIPE at its default.
 */
int spawn(char *const *argv, char *const *envp, int out, int err, pid_t *pid)
{
	sigset_t timeout, before, brokenPipe;
	sigemptyset(&timeout);
	sigaddset(&timeout, SIGALRM);
	sigemptyset(&brokenPipe);
	sigaddset(&brokenPipe, SIGPIPE);
	posix_spawn_file_actions_t acts;
	posix_spawnattr_t attr;
	posix_spawn_file_actions_init(&acts);
	posix_spawnattr_init(&attr);
	int e = posix_spawn_file_actions_addopen(&acts, 0, "/dev/null", O_RDONLY, 0);
	if (e == 0)
		e = posix_spawn_file_actions_adddup2(&acts, out, 1);
	if (e == 0)
		e = posix_spawn_file_actions_adddup2(&acts, err, 2);
	sigprocmask(SIG_BLOCK, &timeout, &before);
	if (e == 0)
		e = posix_spawnattr_setsigmask(&attr, &before);
	if (e == 0)
		e = posix_spawnattr_setsigdefault(&attr, &brokenPipe);
	if (e == 0)
		e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
	if (e == 0)
		e = posix_spawn(pid, argv[0], &acts, &attr, argv, envp);
	if (e == 0)
		runningChild = *pid;
	sigprocmask(SIG_SETMASK, &before, nullptr);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&acts);
	return e;
}

} // namespace

std::vector<std::string> childEnvironment()
{
	std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
	for (const char *const *name = kPassedOn; *name != nullptr; name++) {
		const char *v = getenv(*name);
		if (v != nullptr)
			env.push_back(std::string(*name) + "=" + v);
	}
	return env;
}

void killRunningChild()
{
	pid_t pid = runningChild;
	if (pid > 0)
		kill(pid, SIGKILL);
}

int runChild(const std::vector<std::string> &args, const std::vector<std::string> &env, size_t maxOut,
    zsFinished *f)
{
	std::vector<char *> argv, envp;
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	for (const std::string &e : env)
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
	pid_t pid = -1;
	int e = spawn(argv.data(), envp.data(), out[1], err[1], &pid);
	close(out[1]);
	close(err[1]);
	if (e != 0) {
		close(out[0]);
		close(err[0]);
		return e;
	}
	struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *into[2] = {&f->out, &f->err};
	int open = 2;
	while (open > 0) {
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[65536];
			ssize_t got = read(fds[i].fd, buf, sizeof buf);
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open--;
				continue;
			}
			// Its messages are one line or two; its output has the bound.
			size_t limit = i == 0 ? maxOut : 65536;
			if (into[i]->size() + size_t(got) > limit) {
				if (i == 0)
					f->tooLarge = true;
				kill(pid, SIGKILL);
				close(fds[i].fd);
				fds[i].fd = -1;
				open--;
				continue;
			}
			into[i]->append(buf, size_t(got));
		}
	}
	for (int i = 0; i < 2; i++)
		if (fds[i].fd >= 0)
			close(fds[i].fd);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	runningChild = 0;
	f->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return 0;
}

std::string lastLine(const std::string &text)
{
	size_t end = text.size();
	while (end > 0 && text[end - 1] == '\n')
		end--;
	size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
	start = start == std::string::npos ? 0 : start + 1;
	return end > start ? text.substr(start, end - start) : std::string();
}
