#include "proc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace zeltest {

namespace {

long long nowMs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The ELF identity and machine of a file: 20 bytes, or empty when the file
// is unreadable or no ELF file (a script, say).
std::string elfHeader(const std::string &path)
{
	char head[20];
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	ssize_t n = read(fd, head, sizeof head);
	close(fd);
	if (n != (ssize_t)sizeof head || memcmp(head, "\177ELF", 4) != 0)
		return "";
	// class, byte order, and e_machine (in that byte order)
	return std::string(head + 4, 2) + std::string(head + 18, 2);
}

// Follows the search of execvp() in this process's PATH, to learn which file would run before the
// child exists. A name that is not found comes back unchanged.
std::string resolveProgram(const std::string &prog)
{
	if (prog.find('/') != std::string::npos)
		return prog;
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	size_t start = 0;
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		// An empty element means the current folder: "/bin::/usr/bin" tries "./prog" second, and a
		// colon at the end adds it last.
		std::string cand = (end > start ? dirs.substr(start, end - start) : ".") + "/" + prog;
		if (access(cand.c_str(), X_OK) == 0)
			return cand;
		start = end + 1;
	}
	return prog;
}

// Only programs built for the target need the emulator; the host's own
// tools (openssl, certutil) run as they are, even from an emulated test,
// since the emulator hands their exec to the host kernel.
bool builtForTarget(const std::string &prog)
{
	// This test program serves as the model of the target; if its own header cannot be read, any
	// ELF file counts as built for the target.
	static const std::string self = elfHeader("/proc/self/exe");
	std::string head = elfHeader(resolveProgram(prog));
	return !head.empty() && (self.empty() || head == self);
}

std::vector<std::string> withEmulator(const std::vector<std::string> &argv, bool emulate)
{
	std::string emu = emulatorPrefix();
	if (!emulate || emu.empty() || argv.empty() || !builtForTarget(argv[0]))
		return argv;
	std::vector<std::string> out;
	// Semicolons part the words of the prefix and empty words are dropped: "emu;;-L;/root" becomes
	// emu, -L and /root.
	size_t start = 0;
	while (start < emu.size()) {
		size_t end = emu.find(';', start);
		if (end == std::string::npos)
			end = emu.size();
		if (end > start)
			out.push_back(emu.substr(start, end - start));
		start = end + 1;
	}
	out.insert(out.end(), argv.begin(), argv.end());
	return out;
}

// For nftw(), which stops at the first result that is not 0. remove() takes a folder only when it
// is empty, so contents must be visited before their folder.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

// LD_PRELOAD is a list that the loader splits at blanks as well as at
// colons: a library in a checkout whose path holds a blank would be cut
// in two. Each such library is preloaded through a link with a plain name
// in a private folder under /tmp (TMPDIR may hold a blank too), made once
// by the test process and removed when it exits.
class PreloadLinks {
public:
	~PreloadLinks()
	{
		if (!dir_.empty() && getpid() == owner_)
			nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
	}
	std::string plain(const std::string &lib)
	{
		if (lib.find_first_of(" \t\n") == std::string::npos)
			return lib;
		if (dir_.empty()) {
			char tmpl[] = "/tmp/zelpreload.XXXXXX";
			if (mkdtemp(tmpl) == nullptr)
				throw std::runtime_error("mkdtemp failed");
			dir_ = tmpl;
			owner_ = getpid();
		}
		std::string &link = links_[lib];
		if (link.empty()) {
			link = dir_ + "/" + std::to_string(links_.size()) + ".so";
			if (symlink(lib.c_str(), link.c_str()) != 0)
				throw std::runtime_error("cannot link " + link);
		}
		return link;
	}

private:
	std::string dir_;
	pid_t owner_ = -1;
	std::map<std::string, std::string> links_;
};

// OPT with each LD_PRELOAD entry (colon-separated) that holds a blank
// replaced by its link. In the parent, before the fork.
RunOptions withPlainPreload(const RunOptions &opt)
{
	static const std::string key = "LD_PRELOAD=";
	static PreloadLinks links;
	RunOptions out = opt;
	for (std::string &kv : out.env) {
		if (kv.compare(0, key.size(), key) != 0 || kv.find_first_of(" \t\n") == std::string::npos)
			continue;
		std::string list = kv.substr(key.size()), joined;
		size_t start = 0;
		while (start <= list.size()) {
			size_t end = std::min(list.find(':', start), list.size());
			if (!joined.empty())
				joined += ":";
			joined += links.plain(list.substr(start, end - start));
			start = end + 1;
		}
		kv = key + joined;
	}
	return out;
}

// In the child: environment, folder, session; then exec. Never returns.
[[noreturn]] void execChild(const std::vector<std::string> &argv, const RunOptions &opt)
{
	// Unset goes before set, so a name in both lists ends up with its new value.
	for (const auto &name : opt.unsetEnv)
		unsetenv(name.c_str());
	for (const auto &kv : opt.env) {
		size_t eq = kv.find('=');
		if (eq != std::string::npos)
			setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
	}
	if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
		perror("chdir");
		_exit(126);
	}
	std::vector<char *> args;
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	// An ignored signal stays ignored across exec, and an earlier run() or start() leaves SIGPIPE
	// ignored in the parent.
	signal(SIGPIPE, SIG_DFL);
	execvp(args[0], args.data());
	fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
	_exit(127);
}

int decodeStatus(int ws)
{
	if (WIFEXITED(ws))
		return WEXITSTATUS(ws);
	// As a shell reports it: SIGKILL, number 9, gives 137.
	if (WIFSIGNALED(ws))
		return 128 + WTERMSIG(ws);
	return -1;
}

} // namespace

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
		// Each line is taken with its newline, so a dropped one leaves no gap: "a\nzelemu: note:
		// x\nb" keeps "a\nb".
		end = end == std::string::npos ? err.size() : end + 1;
		if (err.compare(at, note.size(), note) != 0)
			kept.append(err, at, end - at);
		at = end;
	}
	return kept;
}

unsigned testSeed()
{
	const char *given = getenv("ZELTEST_SEED");
	unsigned seed;
	if (given && *given)
		seed = (unsigned)strtoul(given, nullptr, 0);
	else
		seed = (unsigned)(nowMs() ^ ((long long)getpid() << 16));
	printf("seed %u (ZELTEST_SEED=%u replays it)\n", seed, seed);
	fflush(stdout);
	return seed;
}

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

// One round of poll(), with at most one read or write per pipe, so callers loop until they have
// what they wait for.
void Background::pump(int timeoutMs)
{
	pollfd fds[3];
	int n = 0;
	if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
	if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
	if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
	if (n == 0) {
		// With the pipes closed poll() has nothing to wait on; the short sleep keeps a looping
		// caller from spinning.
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
			// A full pipe (EAGAIN) keeps the rest for the next round, while an error such as EPIPE
			// gives it up.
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
	// Searches the output since start(), so text that came before this call matches at once. The
	// search precedes the end-of-output check, so text in the last bytes still counts.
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
	// kill() with 0 or a negative number would reach whole process groups.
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
		// Polls for the exit and drains in between, since a child facing a full pipe would never
		// exit.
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
	// The child is reaped and its number may be reused, so signal() and the destructor must not
	// act on it any more.
	pid_ = -1;
	r.out = out_;
	r.err = keepNotes_ ? err_ : withoutKernelNotes(err_);
	r.status = decodeStatus(ws);
	return r;
}

TempDir::TempDir()
{
	const char *base = getenv("TMPDIR");
	std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zeltest.XXXXXX";
	if (mkdtemp(tmpl.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	path_ = tmpl;
}

TempDir::TempDir(const std::string &base)
{
	std::string tmpl = base + "/zeltest.XXXXXX";
	if (mkdtemp(tmpl.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed in " + base);
	path_ = tmpl;
}

void removeTree(const std::string &path)
{
	nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string shellQuoted(const std::string &text)
{
	std::string out = "'";
	for (char c : text)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

namespace {

// Whether the user may search the folder that ST describes, as the
// kernel decides it for someone without privileges.
bool searchable(const struct stat &st, uid_t uid, gid_t gid)
{
	if (st.st_uid == uid)
		return (st.st_mode & S_IXUSR) != 0;
	if (st.st_gid == gid)
		return (st.st_mode & S_IXGRP) != 0;
	return (st.st_mode & S_IXOTH) != 0;
}

} // namespace

bool reachableBy(uid_t uid, gid_t gid, const std::string &path)
{
	char *real = realpath(path.c_str(), nullptr);
	if (real == nullptr)
		return false;
	std::string full = real;
	free(real);
	struct stat st;
	if (stat(full.c_str(), &st) != 0)
		return false;
	// The folders on the way, and PATH itself when it is one.
	std::string folder = S_ISDIR(st.st_mode) ? full : full.substr(0, full.rfind('/'));
	for (;;) {
		if (stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !searchable(st, uid, gid))
			return false;
		if (folder.empty())
			return true;
		folder = folder.substr(0, folder.rfind('/'));
	}
}

std::string reachableTempBase(uid_t uid, gid_t gid)
{
	const char *base = getenv("TMPDIR");
	if (base && *base && reachableBy(uid, gid, base))
		return base;
	return reachableBy(uid, gid, "/tmp") ? "/tmp" : "";
}

std::string programFor(uid_t uid, gid_t gid, const std::string &program,
    const std::string &folder)
{
	if (reachableBy(uid, gid, program))
		return program;
	std::string copy = folder + "/" + program.substr(program.rfind('/') + 1);
	writeFile(copy, readFile(program), 0755);
	return copy;
}

std::string emulatorUnreachableBy(uid_t uid, gid_t gid)
{
	// The prefix is "EMULATOR;-L;GUEST-ROOT" (see the toolchain file).
	std::string emu = emulatorPrefix();
	size_t at = emu.find(";-L;");
	if (at == std::string::npos)
		return "";
	std::string root = emu.substr(at + 4);
	root = root.substr(0, root.find(';'));
	if (reachableBy(uid, gid, root))
		return "";
	return "the emulator's guest root " + root + " lies in a folder that user " +
	       std::to_string(uid) + " cannot enter";
}

TempDir::~TempDir()
{
	// Depth first, so folders are empty when removeEntry() gets them; without following symbolic
	// links, so their targets are not walked. ZELTEST_KEEP, even when empty, keeps the folder.
	if (!getenv("ZELTEST_KEEP"))
		nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		throw std::runtime_error("cannot read " + path);
	std::string data;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		data.append(buf, n);
	fclose(f);
	return data;
}

void writeFile(const std::string &path, const std::string &data, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size())
		throw std::runtime_error("cannot write " + path);
	// open() cuts the mode by the umask and ignores it for an existing file; this sets it exactly.
	fchmod(fd, mode);
	close(fd);
}

bool fileExists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> folderNames(const std::string &path)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(path.c_str())) {
		while (dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
				names.push_back(e->d_name);
		closedir(d);
	}
	std::sort(names.begin(), names.end());
	return names;
}

std::string escaped(const std::string &bytes)
{
	std::string out;
	// Unsigned, so that byte 0x80 comes out as "\x80" and not as a negative number.
	for (unsigned char c : bytes) {
		if (c == '\\') out += "\\\\";
		else if (c == '\n') out += "\\n\n";
		else if (c == '\r') out += "\\r";
		else if (c == '\t') out += "\\t";
		else if (c < 0x20 || c >= 0x7f) {
			char b[8];
			snprintf(b, sizeof b, "\\x%02x", c);
			out += b;
		} else out += (char)c;
	}
	return out;
}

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
	// The transcript also holds the terminal's echo, so text passed to send() can match here while
	// echo is on.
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
	// The status is kept, as a child can be reaped only once.
	if (status_ >= 0)
		return status_;
	long long deadline = nowMs() + timeoutMs;
	for (;;) {
		int ws = 0;
		pid_t r = waitpid(pid_, &ws, WNOHANG);
		if (r == pid_) {
			// A last read for what the child wrote just before it ended.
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

namespace zeltest {

bool secureArenaFlags(pid_t pid, size_t size, std::string *flags)
{
	struct mapping {
		unsigned long start = 0, end = 0;
		std::string perms, path, flags;
	};
	std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
	std::vector<mapping> maps;
	std::string line;
	while (std::getline(in, line)) {
		mapping m;
		char perms[8] = "", path[4096] = "";
		// A mapping's header line has three fields to convert, and a fourth if it has a path;
		// attribute lines such as "Size:" fail at the hexadecimal range.
		if (sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %4095s", &m.start, &m.end, perms, path) >= 3) {
			m.perms = perms;
			m.path = path;
			maps.push_back(m);
		} else if (line.rfind("VmFlags:", 0) == 0 && !maps.empty()) {
			maps.back().flags = line.substr(8);
		}
	}
	if (maps.empty())
		return false;
	flags->clear();
	unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
	// Both neighbours are needed, so the first and last mappings are left out. With 4096-byte
	// pages and size 0x4000, a match is 0x2000-0x6000 between guards 0x1000-0x2000 and
	// 0x6000-0x7000.
	for (size_t i = 1; i + 1 < maps.size(); i++) {
		const mapping &before = maps[i - 1], &m = maps[i], &after = maps[i + 1];
		if (m.perms == "rw-p" && m.path.empty() && m.end - m.start == size && before.perms == "---p" &&
		    before.end == m.start && before.end - before.start == page && after.perms == "---p" &&
		    after.start == m.end && after.end - after.start == page)
			*flags = m.flags + " ";
	}
	// True means the map was read; with no match *flags is empty.
	return true;
}

} // namespace zeltest
