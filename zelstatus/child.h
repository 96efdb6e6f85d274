/*
 * The one program zel-status runs, kvadm: found beside zel-status itself
 * (sbin when installed, bin in the build tree), started in a small
 * environment of our own, its output captured within a bound.
 */
#ifndef ZELSTATUS_CHILD_H
#define ZELSTATUS_CHILD_H

#include <stddef.h>

#include <string>
#include <vector>

/* A fixed PATH, and the sanitizer runtime's options in that build. */
std::vector<std::string> childEnvironment();

struct zsFinished {
	std::string out, err;
	int status = -1; /* exit status, or 128 + the signal */
	bool tooLarge = false;
};

/* Runs ARGV (argv[0] absolute) with ENV, standard input on /dev/null,
 * reading at most MAXOUT bytes of its output (it is killed past that).
 * 0, or an errno when it cannot start. */
int runChild(const std::vector<std::string> &argv, const std::vector<std::string> &env, size_t maxOut,
    zsFinished *f);

/* The last non-empty line of TEXT, without its newline. */
std::string lastLine(const std::string &text);

/* Kills the child that runs now, if any: for a timeout. Safe in a signal
 * handler. */
void killRunningChild();

#endif
