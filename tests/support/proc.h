// Running the built programs as a user meets them: as subprocesses, with
// their standard streams captured, or on a pseudo-terminal.
#ifndef ZELTEST_PROC_H
#define ZELTEST_PROC_H

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace zeltest {

struct RunResult {
	std::string out;
	std::string err;
	int status = -1; // exit code, or 128 + signal number
};

struct RunOptions {
	std::string input;                 // written to standard input, then closed
	bool closedStdin = false;          // standard input closed instead of a pipe
	std::vector<std::string> env;      // "NAME=VALUE" set for the child
	std::vector<std::string> unsetEnv; // names removed for the child
	std::string cwd;                   // working folder; empty keeps ours
	bool newSession = false;           // setsid(): no controlling terminal
	std::string stdoutPath;            // standard output opened on this file
	                                   // (out stays empty); empty: captured
	bool emulate = true;               // prefix the cross-build emulator, if any,
	                                   // to a program built for the target
	int timeoutSec = 60;               // killed with SIGKILL after this
};

// Absolute path of a program or library in the build tree.
std::string binPath(const std::string &name);
std::string libPath(const std::string &name);
std::string dataPath(const std::string &name); // tests/data/NAME
std::string testBin(const std::string &name);  // test-only programs
std::string emulatorPrefix();                 // empty on native builds

RunResult run(const std::vector<std::string> &argv, const RunOptions &opt = {});
// ARGV as run() executes it: behind the cross-build emulator when the
// program is built for the target, else unchanged. For tests that start
// programs themselves.
std::vector<std::string> emulatedArgv(const std::vector<std::string> &argv);

// A folder removed with everything in it when the object goes.
class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data, mode_t mode = 0600);
bool fileExists(const std::string &path);
// The names in a folder, sorted, without "." and ".."; none when it is
// missing.
std::vector<std::string> folderNames(const std::string &path);
// Byte string shown with C escapes, for readable failure messages.
std::string escaped(const std::string &bytes);

// A child on a fresh pseudo-terminal that is its controlling terminal.
// Standard input and output go to the files given, or to the terminal when
// a path is empty; standard error is always captured apart.
class PtyProcess {
public:
	PtyProcess() = default;
	~PtyProcess();
	PtyProcess(const PtyProcess &) = delete;
	PtyProcess &operator=(const PtyProcess &) = delete;

	// Attributes the terminal has when the child starts (echo off, say).
	void presetAttr(const termios &t) { preset_ = t; havePreset_ = true; }
	void start(const std::vector<std::string> &argv, const RunOptions &opt = {},
	    const std::string &stdinPath = "", const std::string &stdoutPath = "");

	// Reads the terminal until TEXT has appeared; false after the timeout.
	bool expect(const std::string &text, int timeoutMs = 10000);
	void send(const std::string &text);
	termios attr() const; // the terminal's current attributes
	// Waits for the child, draining the terminal; returns as RunResult::status.
	int wait(int timeoutMs = 30000);
	void kill(int sig);
	pid_t pid() const { return pid_; }
	const std::string &transcript() const { return transcript_; }
	std::string err() const;

private:
	void pump(int timeoutMs);
	int master_ = -1;
	int slave_ = -1; // kept open so the attributes can be read at any time
	int errFd_ = -1;
	pid_t pid_ = -1;
	int status_ = -1;
	std::string transcript_;
	std::string errPath_;
	termios preset_{};
	bool havePreset_ = false;
};

} // namespace zeltest

#endif
