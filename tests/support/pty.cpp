#include "pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "files.h"
#include "spawn.h"

namespace zeltest {

PtyProcess::~PtyProcess()
{
	if (pid_ > 0 && status_ < 0) {
		::kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	if (master_ >= 0) close(master_);
	if (slave_ >= 0) close(slave_);
	if (errFd_ >= 0) close(errFd_);
	if (!errPath_.empty()) unlink(errPath_.c_str());
}

void PtyProcess::start(const std::vector<std::string> &argvIn, const RunOptions &given,
    const std::string &stdinPath, const std::string &stdoutPath)
{
	RunOptions opt = withPlainPreload(given);
	std::vector<std::string> argv = withEmulator(argvIn, opt.emulate);
	master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master_ < 0 || grantpt(master_) || unlockpt(master_))
		throw std::runtime_error("no pseudo-terminal");
	std::string slaveName = ptsname(master_);
	slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (slave_ < 0)
		throw std::runtime_error("cannot open " + slaveName);
	if (havePreset_)
		tcsetattr(slave_, TCSANOW, &preset_);
	tcgetattr(slave_, &start_);
	char tmpl[] = "/tmp/zelpty-err.XXXXXX";
	errFd_ = mkostemp(tmpl, O_CLOEXEC);
	errPath_ = tmpl;

	pid_ = fork();
	if (pid_ < 0)
		throw std::runtime_error("fork failed");
	if (pid_ == 0) {
		setsid();
		int tty = open(slaveName.c_str(), O_RDWR);
		if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) < 0)
			_exit(125);
		int inFd = stdinPath.empty() ? tty : open(stdinPath.c_str(), O_RDONLY);
		int outFd = stdoutPath.empty() ? tty
		    : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (inFd < 0 || outFd < 0)
			_exit(125);
		dup2(inFd, 0);
		dup2(outFd, 1);
		dup2(errFd_, 2);
		if (tty > 2)
			close(tty);
		execChild(argv, opt);
	}
}

void PtyProcess::pump(int timeoutMs)
{
	pollfd p = {master_, POLLIN, 0};
	if (poll(&p, 1, timeoutMs) > 0) {
		char buf[4096];
		ssize_t n = read(master_, buf, sizeof buf);
		if (n > 0)
			transcript_.append(buf, n);
		else if (timeoutMs > 0)
			usleep(1000 * std::min(timeoutMs, 20));
	}
}

bool PtyProcess::expect(const std::string &text, int timeoutMs)
{
	long long deadline = nowMs() + timeoutMs;
	while (transcript_.find(text) == std::string::npos) {
		long long left = deadline - nowMs();
		if (left <= 0)
			return false;
		pump((int)std::min(left, 100LL));
	}
	return true;
}

void PtyProcess::send(const std::string &text)
{
	size_t done = 0;
	while (done < text.size()) {
		ssize_t n = write(master_, text.data() + done, text.size() - done);
		if (n < 0 && errno != EINTR && errno != EAGAIN)
			throw std::runtime_error("write to terminal failed");
		if (n > 0)
			done += n;
	}
}

termios PtyProcess::attr() const
{
	termios t{};
	tcgetattr(slave_, &t);
	return t;
}

int PtyProcess::wait(int timeoutMs)
{
	if (status_ >= 0)
		return status_;
	long long deadline = nowMs() + timeoutMs;
	for (;;) {
		int ws = 0;
		pid_t r = waitpid(pid_, &ws, WNOHANG);
		if (r == pid_) {
			pump(0);
			status_ = decodeStatus(ws);
			return status_;
		}
		if (nowMs() > deadline) {
			::kill(pid_, SIGKILL);
			waitpid(pid_, &ws, 0);
			status_ = decodeStatus(ws);
			return status_;
		}
		pump(20);
	}
}

void PtyProcess::kill(int sig) { ::kill(pid_, sig); }

std::string PtyProcess::unreadInput()
{
	// Out of canonical mode, an unfinished line becomes readable too.
	termios was = attr(), raw = was;
	raw.c_lflag &= ~ICANON;
	raw.c_cc[VMIN] = 0;
	raw.c_cc[VTIME] = 0;
	std::string left;
	if (tcsetattr(slave_, TCSANOW, &raw) != 0)
		return left;
	char buf[4096];
	ssize_t n;
	while ((n = read(slave_, buf, sizeof buf)) > 0)
		left.append(buf, size_t(n));
	tcsetattr(slave_, TCSANOW, &was);
	return left;
}

std::string PtyProcess::err() const { return withoutKernelNotes(readFile(errPath_)); }

} // namespace zeltest
