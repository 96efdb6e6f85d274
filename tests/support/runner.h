// Running the built programs as a user meets them: as subprocesses, with
// their standard streams captured. Where the programs, libraries and data
// of the build tree are.
#ifndef ZELTEST_RUNNER_H
#define ZELTEST_RUNNER_H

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

// ERR without the lines in which zelemu says what the kernel it runs on
// lacks ("zelemu: note: ..."): they depend on the machine, not on what is
// tested, so every captured standard error drops them unless
// RunOptions::keepKernelNotes is set.
std::string withoutKernelNotes(const std::string &err);

} // namespace zeltest

#endif
