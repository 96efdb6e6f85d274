/*
 * The programs zel-load runs (found beside zel-load itself: ownfolder.h),
 * started with fork and exec in a small environment and a session of
 * their own, their output captured. A loader gets a fresh pseudo-terminal as its
 * controlling terminal, on which it asks for its password as it would ask
 * an administrator; zel-load answers there, so that no password is ever
 * on a command line. Every child dies with zel-load (PR_SET_PDEATHSIG).
 */
#ifndef ZELLOAD_CHILD_H
#define ZELLOAD_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

/* What a child gets besides its arguments. */
struct zlChildSetup {
	const char *cwd;               /* null: ours */
	std::vector<std::string> env;  /* NAME=VALUE, the whole environment */
	bool terminal;                 /* a pseudo-terminal as its controlling terminal */
};

/*
 * The environment every child gets: a fixed PATH, and from ours only what
 * points a token module at its configuration. KEYVAULT_STORE is added by
 * the caller when a store is named.
 */
std::vector<std::string> childEnvironment();

struct zlRunning {
	pid_t pid;
	int out; /* read end of its standard output */
	int err; /* read end of its standard error */
	int tty; /* the terminal's master side, or -1 */
	int ttySlave; /* ours, so that the master never sees a hang-up until the end */
};

/*
 * What a child that asks for a password is answered: the first time it
 * asks, PASSWORD (null: nothing to answer with). A second request means
 * the password was refused; a request that cannot be answered ends the
 * child and its session at once.
 */
struct zlAnswer {
	const char *password;
};

struct zlFinished {
	std::string out;
	std::string err;
	int status;      /* exit status, or 128 + the signal that ended it */
	int asked;       /* how often it asked for a password */
	bool cutShort;   /* ended by us at a request we could not answer */
};

/*
 * Starts ARGV (argv[0] an absolute path; the array ends with a null) with
 * standard input on /dev/null. 0, or an errno.
 */
int startChild(char *const *argv, const zlChildSetup *setup, zlRunning *r);

/* Reads both streams to their end, answering on the terminal as ANSWER
 * says (null: no terminal), and waits for the child. */
void finishChild(zlRunning *r, zlFinished *f, const zlAnswer *answer = nullptr);

/* startChild and finishChild; an errno when it cannot start. */
int runChild(char *const *argv, const zlChildSetup *setup, zlFinished *f, const zlAnswer *answer = nullptr);

/* The last non-empty line of TEXT, without its newline. */
std::string lastLine(const std::string &text);

/*
 * SIGINT, SIGTERM and SIGHUP do not end zel-load at once, which would
 * leave the private folder behind: they are noted (and passed on to the
 * session of the child that runs, which no terminal signals), and
 * caughtSignal() tells the caller, which stops after the step.
 */
void catchSignals();
int caughtSignal(); /* 0: none so far */

/* The child that runs now (0: none), which the signals are passed on to. */
void forwardSignalsTo(pid_t pid);

#endif
