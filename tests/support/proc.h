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
	bool keepKernelNotes = false;      // keep zelemu's lines about the kernel
	                                   // (see withoutKernelNotes)
};

// Absolute path of a program or library in the build tree.
std::string binPath(const std::string &name);
std::string libPath(const std::string &name);
std::string dataPath(const std::string &name); // tests/data/NAME
std::string testBin(const std::string &name);  // test-only programs
std::string supportScript(const std::string &name); // tests/support/NAME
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
	// Inside BASE instead of TMPDIR (see reachableTempBase).
	explicit TempDir(const std::string &base);
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// Removes PATH and everything below it, links not followed; no shell, so
// any name is safe.
void removeTree(const std::string &path);
// TEXT as one word for /bin/sh, whatever it holds (a blank, a quote).
std::string shellQuoted(const std::string &text);

// Whether the user UID (group GID, no others) may search every folder on
// the way to PATH, PATH included when it is a folder: what a program run
// as that user needs to open PATH. The checkout or TMPDIR may lie in a
// folder only root may enter.
bool reachableBy(uid_t uid, gid_t gid, const std::string &path);
// Where a TempDir that the user UID must reach can go: TMPDIR when that
// user reaches it, else /tmp; empty when neither.
std::string reachableTempBase(uid_t uid, gid_t gid);
// PROGRAM, or a copy of it (mode 0755) in FOLDER when the user UID cannot
// reach it where it was built. For a program that needs nothing else of
// the build tree.
std::string programFor(uid_t uid, gid_t gid, const std::string &program,
    const std::string &folder);
// Empty when the user UID can run the programs built for the target: else
// why not (under the cross-build emulator, its guest root lies in a
// folder that user cannot enter).
std::string emulatorUnreachableBy(uid_t uid, gid_t gid);

// ERR without the lines in which zelemu says what the kernel it runs on
// lacks ("zelemu: note: ..."): they depend on the machine, not on what is
// tested, so every captured standard error drops them unless
// RunOptions::keepKernelNotes is set.
std::string withoutKernelNotes(const std::string &err);

// The seed of a randomised test: ZELTEST_SEED when set, else a fresh one.
// Printed on standard output, so that a failure can be replayed.
unsigned testSeed();

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data, mode_t mode = 0600);
bool fileExists(const std::string &path);
// The names in a folder, sorted, without "." and ".."; none when it is
// missing.
std::vector<std::string> folderNames(const std::string &path);
// Byte string shown with C escapes, for readable failure messages.
std::string escaped(const std::string &bytes);

// The VmFlags of the mapping in /proc/PID/smaps that has the shape of
// OpenSSL's secure heap: anonymous, read and write, SIZE bytes, between
// two inaccessible guard pages. False when smaps cannot be read (a process
// that is not dumpable, seen by a caller other than root); *FLAGS empty
// when there is no such mapping.
bool secureArenaFlags(pid_t pid, size_t size, std::string *flags);

// A program in the background: standard input, output and error on pipes,
// collected while it runs. Every wait is bounded, so that a program that
// hangs fails the test instead of hanging it; one still running when the
// object goes is killed.
class Background {
public:
	Background() = default;
	~Background();
	Background(const Background &) = delete;
	Background &operator=(const Background &) = delete;

	// Starts ARGV with OPT's environment, folder, input and emulator;
	// OPT.input is written to standard input, which is then closed.
	void start(const std::vector<std::string> &argv, const RunOptions &opt = {});
	// Collects standard output until it holds TEXT; false after the
	// timeout or when the program closed it first.
	bool expectOut(const std::string &text, int timeoutMs = 30000);
	void signal(int sig);
	// Waits for the end, collecting the rest, and kills the program with
	// SIGKILL after TIMEOUTMS. The status is as RunResult::status has it.
	RunResult finish(int timeoutMs = 30000);
	pid_t pid() const { return pid_; }
	const std::string &out() const { return out_; }

private:
	void pump(int timeoutMs);
	pid_t pid_ = -1;
	int in_ = -1, outFd_ = -1, errFd_ = -1;
	std::string input_;
	size_t written_ = 0;
	std::string out_, err_;
	bool keepNotes_ = false;
};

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
	// The attributes tcgetattr read just before the child started: what
	// a program that puts the modes back must leave.
	const termios &startAttr() const { return start_; }
	// What was typed on the terminal and never read, the start of a line
	// included, as a shell taking the terminal over would read it. For
	// after the child has ended.
	std::string unreadInput();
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
	termios start_{};
	bool havePreset_ = false;
};

} // namespace zeltest

#endif
