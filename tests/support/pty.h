// A program run on a pseudo-terminal, as an administrator at a terminal
// runs it: prompts read, input typed, the modes checked.
#ifndef ZELTEST_PTY_H
#define ZELTEST_PTY_H

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "runner.h"

namespace zeltest {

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
