#include "background.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "spawn.h"

namespace zeltest {

Background::~Background()
{
	if (pid_ > 0) {
		::kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	for (int fd : {in_, outFd_, errFd_})
		if (fd >= 0)
			close(fd);
}

void Background::start(const std::vector<std::string> &argvIn, const RunOptions &given)
{
	RunOptions opt = withPlainPreload(given);
	std::vector<std::string> argv = withEmulator(argvIn, opt.emulate);
	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		throw std::runtime_error("pipe failed");
	pid_ = fork();
	if (pid_ < 0)
		throw std::runtime_error("fork failed");
	if (pid_ == 0) {
		if (opt.newSession)
			setsid();
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		execChild(argv, opt);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	::signal(SIGPIPE, SIG_IGN); // see run()
	in_ = in[1];
	outFd_ = out[0];
	errFd_ = err[0];
	input_ = opt.input;
	keepNotes_ = opt.keepKernelNotes;
	fcntl(in_, F_SETFL, O_NONBLOCK);
	if (input_.empty()) {
		close(in_);
		in_ = -1;
	}
	pump(0);
}

void Background::pump(int timeoutMs)
{
	pollfd fds[3];
	int n = 0;
	if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
	if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
	if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
	if (n == 0) {
		if (timeoutMs > 0)
			usleep(1000 * std::min(timeoutMs, 20));
		return;
	}
	if (poll(fds, n, timeoutMs) <= 0)
		return;
	for (int i = 0; i < n; i++) {
		if (!fds[i].revents)
			continue;
		if (fds[i].fd == in_) {
			ssize_t w = write(in_, input_.data() + written_, input_.size() - written_);
			if (w > 0)
				written_ += size_t(w);
			if ((w < 0 && errno != EAGAIN && errno != EINTR) || written_ == input_.size()) {
				close(in_);
				in_ = -1;
			}
			continue;
		}
		char buf[65536];
		ssize_t got = read(fds[i].fd, buf, sizeof buf);
		if (got > 0) {
			(fds[i].fd == outFd_ ? out_ : err_).append(buf, size_t(got));
		} else if (got == 0 || errno != EINTR) {
			close(fds[i].fd);
			(fds[i].fd == outFd_ ? outFd_ : errFd_) = -1;
		}
	}
}

bool Background::expectOut(const std::string &text, int timeoutMs)
{
	long long deadline = nowMs() + timeoutMs;
	while (out_.find(text) == std::string::npos) {
		long long left = deadline - nowMs();
		if (left <= 0 || outFd_ < 0)
			return false;
		pump((int)std::min(left, 100LL));
	}
	return true;
}

void Background::signal(int sig)
{
	if (pid_ > 0)
		::kill(pid_, sig);
}

RunResult Background::finish(int timeoutMs)
{
	RunResult r;
	long long deadline = nowMs() + timeoutMs;
	int ws = 0;
	bool ended = pid_ <= 0;
	while (!ended) {
		pid_t got = waitpid(pid_, &ws, WNOHANG);
		if (got == pid_ || (got < 0 && errno != EINTR)) {
			ended = true;
		} else if (nowMs() > deadline) {
			::kill(pid_, SIGKILL);
			while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
			}
			ended = true;
		} else {
			pump(20);
		}
	}
	// What is left in the pipes; a grandchild that holds them open only
	// delays this to the deadline.
	while ((outFd_ >= 0 || errFd_ >= 0) && nowMs() <= deadline)
		pump(20);
	pid_ = -1;
	r.out = out_;
	r.err = keepNotes_ ? err_ : withoutKernelNotes(err_);
	r.status = decodeStatus(ws);
	return r;
}

} // namespace zeltest
