#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "files.h"

namespace zeltest {

long long nowMs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

namespace {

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
	static const std::string self = elfHeader("/proc/self/exe");
	std::string head = elfHeader(resolveProgram(prog));
	return !head.empty() && (self.empty() || head == self);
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
			removeTree(dir_);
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

} // namespace

std::vector<std::string> withEmulator(const std::vector<std::string> &argv, bool emulate)
{
	std::string emu = emulatorPrefix();
	if (!emulate || emu.empty() || argv.empty() || !builtForTarget(argv[0]))
		return argv;
	std::vector<std::string> out;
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

[[noreturn]] void execChild(const std::vector<std::string> &argv, const RunOptions &opt)
{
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
	signal(SIGPIPE, SIG_DFL);
	execvp(args[0], args.data());
	fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
	_exit(127);
}

int decodeStatus(int ws)
{
	if (WIFEXITED(ws))
		return WEXITSTATUS(ws);
	if (WIFSIGNALED(ws))
		return 128 + WTERMSIG(ws);
	return -1;
}

} // namespace zeltest
