// A program run in the background while the test talks to it.
#ifndef ZELTEST_BACKGROUND_H
#define ZELTEST_BACKGROUND_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "runner.h"

namespace zeltest {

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

} // namespace zeltest

#endif
