/*
 * The programs zel-renew runs (zel-load and kvadm): by fork and exec,
 * never through a shell, with an environment of our own, standard input
 * a pipe that carries a password (or /dev/null), and both output streams
 * kept for the one line a failure shows.
 */
#ifndef ZELRENEW_RUNPROG_H
#define ZELRENEW_RUNPROG_H

#include <string>
#include <vector>

struct rnRun {
	std::string out;
	std::string err;
	int status = 0; /* exit status, or 128 + the signal that ended it */
};

/*
 * Runs ARGV (argv[0] absolute) with ENV as its whole environment and
 * INPUT (null: /dev/null) on its standard input. 0, or an errno when it
 * could not start. A SIGTERM, SIGINT or SIGHUP that reaches zel-renew
 * meanwhile is passed on to it.
 */
int runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string *input,
    rnRun *r);

/* The last non-empty line of TEXT. */
std::string lastLineOf(const std::string &text);

/* SIGTERM, SIGINT and SIGHUP are noted, not obeyed at once: the renewal
 * stops after the step, where it can put things back. */
void catchStopSignals();
int stopSignal(); /* 0: none so far */

#endif
