#include "runprog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t caught = 0;
volatile pid_t running = 0;

void onSignal(int sig)
{
	if (!caught)
		caught = sig;
	if (running > 0 && sig != SIGINT)
		kill(running, sig);
}

} // namespace

void catchStopSignals()
{
	struct sigaction sa = {};
	sa.sa_handler = onSignal;
	sigemptyset(&sa.sa_mask);
	for (int sig : {SIGTERM, SIGINT, SIGHUP})
		sigaction(sig, &sa, nullptr);
}

int stopSignal()
{
	return caught;
}

std::string lastLineOf(const std::string &text)
{
	size_t end = text.size();
	while (end > 0) {
		while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
			end--;
		size_t start = text.rfind('\n', end ? end - 1 : 0);
		start = start == std::string::npos ? 0 : start + 1;
		if (end > start)
			return text.substr(start, end - start);
		if (start == 0)
			break;
		end = start;
	}
	return "";
}

int runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string *input,
    rnRun *r)
{
	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) != 0)
		return errno;
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
		return errno;
	std::vector<char *> av, ev;
	for (const std::string &s : argv)
		av.push_back(const_cast<char *>(s.c_str()));
	av.push_back(nullptr);
	for (const std::string &s : env)
		ev.push_back(const_cast<char *>(s.c_str()));
	ev.push_back(nullptr);
	pid_t pid = fork();
	if (pid < 0)
		return errno;
	if (pid == 0) {
		int null = open("/dev/null", O_RDONLY);
		dup2(input ? in[0] : null, 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		struct sigaction sa = {};
		sa.sa_handler = SIG_DFL;
		for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
			sigaction(sig, &sa, nullptr);
		execve(av[0], av.data(), ev.data());
		_exit(127);
	}
	running = pid;
	close(in[0]);
	close(out[1]);
	close(err[1]);
	if (input) {
		size_t done = 0;
		while (done < input->size()) {
			ssize_t n = write(in[1], input->data() + done, input->size() - done);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			done += size_t(n);
		}
	}
	close(in[1]);
	r->out.clear();
	r->err.clear();
	pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	int open = 2;
	while (open > 0) {
		if (poll(p, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < 2; i++) {
			if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buf[4096];
			ssize_t n = read(p[i].fd, buf, sizeof buf);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				close(p[i].fd);
				p[i].fd = -1;
				open--;
				continue;
			}
			(i ? r->err : r->out).append(buf, size_t(n));
		}
	}
	for (pollfd &q : p)
		if (q.fd >= 0)
			close(q.fd);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	running = 0;
	r->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return 0;
}
