#include "runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "spawn.h"

namespace zeltest {

std::string binPath(const std::string &name) { return std::string(ZEL_BIN_DIR) + "/" + name; }
std::string supportScript(const std::string &name) { return std::string(ZEL_SUPPORT_DIR) + "/" + name; }
std::string libPath(const std::string &name) { return std::string(ZEL_LIB_DIR) + "/" + name; }
std::string dataPath(const std::string &name) { return std::string(ZEL_TEST_DATA) + "/" + name; }
std::string emulatorPrefix() { return ZEL_EMULATOR; }
std::string testBin(const std::string &name) { return std::string(ZEL_TESTBIN_DIR) + "/" + name; }

std::vector<std::string> emulatedArgv(const std::vector<std::string> &argv)
{
	return withEmulator(argv, true);
}

RunResult run(const std::vector<std::string> &argvIn, const RunOptions &given)
{
	RunOptions opt = withPlainPreload(given);
	std::vector<std::string> argv = withEmulator(argvIn, opt.emulate);
	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		throw std::runtime_error("pipe failed");
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork failed");
	if (pid == 0) {
		if (opt.newSession)
			setsid();
		if (opt.closedStdin)
			close(0);
		else
			dup2(in[0], 0);
		if (opt.stdoutPath.empty()) {
			dup2(out[1], 1);
		} else {
			int fd = open(opt.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
			if (fd < 0 || dup2(fd, 1) < 0)
				_exit(127);
		}
		dup2(err[1], 2);
		execChild(argv, opt);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	if (opt.closedStdin) {
		close(in[1]);
		in[1] = -1;
	}

	// A program that exits without reading all its input closes the pipe
	// under us: the write must fail with EPIPE, not kill the test (the
	// child went back to the default before exec).
	signal(SIGPIPE, SIG_IGN);
	RunResult r;
	size_t written = 0;
	long long deadline = nowMs() + opt.timeoutSec * 1000LL;
	bool killed = false;
	int outFd = out[0], errFd = err[0], inFd = in[1];
	if (inFd >= 0 && opt.input.empty()) {
		close(inFd);
		inFd = -1;
	}
	if (inFd >= 0)
		fcntl(inFd, F_SETFL, O_NONBLOCK);
	while (outFd >= 0 || errFd >= 0) {
		pollfd fds[3];
		int n = 0;
		if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
		if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
		if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
		long long left = deadline - nowMs();
		if (left <= 0 && !killed) {
			::kill(pid, SIGKILL);
			killed = true;
		}
		if (poll(fds, n, left > 0 ? (int)left : 100) < 0 && errno != EINTR)
			break;
		for (int i = 0; i < n; i++) {
			if (!fds[i].revents)
				continue;
			if (fds[i].fd == inFd) {
				ssize_t w = write(inFd, opt.input.data() + written, opt.input.size() - written);
				if (w > 0)
					written += w;
				if (w < 0 || written == opt.input.size()) {
					close(inFd);
					inFd = -1;
				}
				continue;
			}
			char buf[65536];
			ssize_t got = read(fds[i].fd, buf, sizeof buf);
			std::string &dst = fds[i].fd == outFd ? r.out : r.err;
			if (got > 0) {
				dst.append(buf, got);
			} else if (got == 0 || errno != EINTR) {
				close(fds[i].fd);
				if (fds[i].fd == outFd) outFd = -1; else errFd = -1;
			}
		}
	}
	if (inFd >= 0)
		close(inFd);
	int ws = 0;
	while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
	}
	r.status = decodeStatus(ws);
	if (!opt.keepKernelNotes)
		r.err = withoutKernelNotes(r.err);
	return r;
}

std::string withoutKernelNotes(const std::string &err)
{
	static const std::string note = "zelemu: note: ";
	std::string kept;
	for (size_t at = 0; at < err.size();) {
		size_t end = err.find('\n', at);
		end = end == std::string::npos ? err.size() : end + 1;
		if (err.compare(at, note.size(), note) != 0)
			kept.append(err, at, end - at);
		at = end;
	}
	return kept;
}

} // namespace zeltest
