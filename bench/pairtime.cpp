// pairtime: times two commands side by side, in interleaved pairs.
//
//   pairtime [-n PAIRS] [-w WARMUP] [-i INPUT] [-r FIRST] -- [NAME=VALUE...] A ARGS... --vs [NAME=VALUE...] B ARGS...
//
// Runs WARMUP pairs uncounted, then PAIRS pairs, A then B, each a plain
// fork and exec: leading NAME=VALUE words go into that command's
// environment, which is made before the fork, so that neither an env(1)
// or shell process nor a child writing to our pages is timed with it
// (measured, a putenv in the child cost 0.04 ms a run). Standard input is /dev/null (or the file INPUT, opened
// afresh for each run), and so are standard output and error: what a
// command prints is formatted but costs no reader.
//
// With -r, every "@RUN@" in a word of either command becomes the number of
// the pair, counted from FIRST over the warm-up and the counted pairs: a
// pair's two runs get the same number, each pair another, so that each
// run can be given a file of its own (a key never imported before).
//
// Prints one line of NAME=VALUE fields, times in milliseconds:
//   a_wall_med a_wall_min b_wall_med b_wall_min ratio_med ratio_min
//   a_cpu_med b_cpu_med cpu_ratio_med diff_med diff_min a_status b_status
// The ratios and the differences (A's time less B's) are taken pair by
// pair, A's run against the B run next to it, and then summarised, so
// that a drift of the machine's speed during the run cancels out. Wall time is measured from fork to the reaped exit;
// CPU time is the child's user plus system time.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Command {
	std::vector<std::string> env;  // NAME=VALUE
	std::vector<std::string> argv; // program and arguments
};

struct Sample {
	double wall; // ms
	double cpu;  // ms
	int status;  // exit status, or 128 + signal
};

[[noreturn]] void usage()
{
	fprintf(stderr, "usage: pairtime [-n PAIRS] [-w WARMUP] [-i INPUT] [-r FIRST] -- [NAME=VALUE...] A ARGS... "
	                "--vs [NAME=VALUE...] B ARGS...\n");
	exit(2);
}

bool isAssignment(const std::string &w)
{
	size_t eq = w.find('=');
	if (eq == std::string::npos || eq == 0)
		return false;
	for (size_t i = 0; i < eq; i++) {
		char c = w[i];
		if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9')))
			return false;
	}
	return true;
}

Command parseCommand(char **begin, char **end)
{
	Command c;
	char **w = begin;
	while (w < end && isAssignment(*w))
		c.env.push_back(*w++);
	while (w < end)
		c.argv.push_back(*w++);
	if (c.argv.empty())
		usage();
	return c;
}

double ms(const timespec &a, const timespec &b)
{
	return (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
}

double tvMs(const timeval &t)
{
	return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3;
}

const char *input = "/dev/null";

long firstRun = -1; /* -r: the number of the first pair; -1: no numbering */

std::string numbered(const std::string &w, long run)
{
	static const std::string mark = "@RUN@";
	std::string out = w;
	for (size_t at = out.find(mark); run >= 0 && at != std::string::npos; at = out.find(mark, at)) {
		std::string n = std::to_string(run);
		out.replace(at, mark.size(), n);
		at += n.size();
	}
	return out;
}

Sample runOnce(const Command &c, long run)
{
	std::vector<std::string> words, env;
	for (const std::string &a : c.argv)
		words.push_back(numbered(a, run));
	for (const std::string &e : c.env)
		env.push_back(numbered(e, run));
	std::vector<char *> argv;
	for (const std::string &a : words)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	// The command's environment, made here and not in the child: a child
	// that changed its own would copy our pages and charge the command.
	std::vector<char *> envp;
	for (char **e = environ; *e; e++) {
		bool replaced = false;
		for (const std::string &mine : env) {
			size_t name = mine.find('=');
			if (strncmp(*e, mine.c_str(), name + 1) == 0)
				replaced = true;
		}
		if (!replaced)
			envp.push_back(*e);
	}
	for (const std::string &e : env)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);
	timespec start, stop;
	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid = fork();
	if (pid < 0) {
		perror("pairtime: fork");
		exit(1);
	}
	if (pid == 0) {
		int in = open(input, O_RDONLY);
		int null = open("/dev/null", O_RDWR);
		if (in < 0 || null < 0)
			_exit(126);
		dup2(in, 0);
		dup2(null, 1);
		dup2(null, 2);
		if (in > 2)
			close(in);
		if (null > 2)
			close(null);
		execvpe(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	int status = 0;
	rusage ru;
	while (wait4(pid, &status, 0, &ru) < 0) {
		if (errno != EINTR) {
			perror("pairtime: wait4");
			exit(1);
		}
	}
	clock_gettime(CLOCK_MONOTONIC, &stop);
	Sample s;
	s.wall = ms(start, stop);
	s.cpu = tvMs(ru.ru_utime) + tvMs(ru.ru_stime);
	s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	if (s.status == 127) {
		fprintf(stderr, "pairtime: cannot run %s\n", argv[0]);
		exit(1);
	}
	return s;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(const std::vector<double> &v)
{
	return *std::min_element(v.begin(), v.end());
}

int number(const char *s, int lo, int hi)
{
	char *end;
	long v = strtol(s, &end, 10);
	if (*s == '\0' || *end != '\0' || v < lo || v > hi)
		usage();
	return (int)v;
}

} // namespace

int main(int argc, char **argv)
{
	int pairs = 21, warmup = 2;
	int i = 1;
	for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
		if (strcmp(argv[i], "-n") == 0 && i + 1 < argc)
			pairs = number(argv[++i], 1, 1000);
		else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc)
			warmup = number(argv[++i], 0, 100);
		else if (strcmp(argv[i], "-i") == 0 && i + 1 < argc)
			input = argv[++i];
		else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc)
			firstRun = number(argv[++i], 0, 1000000);
		else
			usage();
	}
	if (i == argc)
		usage();
	char **a = argv + i + 1, **end = argv + argc, **vs = a;
	while (vs < end && strcmp(*vs, "--vs") != 0)
		vs++;
	if (vs == end)
		usage();
	Command ca = parseCommand(a, vs), cb = parseCommand(vs + 1, end);

	long run = firstRun;
	auto next = [&run]() { return run < 0 ? -1 : run++; };
	for (int k = 0; k < warmup; k++) {
		long n = next();
		runOnce(ca, n);
		runOnce(cb, n);
	}
	std::vector<double> aw, bw, ac, bc, ratio, diff, cpuRatio;
	int aStatus = 0, bStatus = 0;
	for (int k = 0; k < pairs; k++) {
		long n = next();
		Sample sa = runOnce(ca, n), sb = runOnce(cb, n);
		aw.push_back(sa.wall);
		bw.push_back(sb.wall);
		ac.push_back(sa.cpu);
		bc.push_back(sb.cpu);
		ratio.push_back(sa.wall / sb.wall);
		diff.push_back(sa.wall - sb.wall);
		if (sb.cpu > 0)
			cpuRatio.push_back(sa.cpu / sb.cpu);
		aStatus = sa.status;
		bStatus = sb.status;
	}
	printf("a_wall_med=%.3f a_wall_min=%.3f b_wall_med=%.3f b_wall_min=%.3f ratio_med=%.3f ratio_min=%.3f "
	       "a_cpu_med=%.3f b_cpu_med=%.3f cpu_ratio_med=%.3f diff_med=%.3f diff_min=%.3f a_status=%d b_status=%d\n",
	    median(aw), minimum(aw), median(bw), minimum(bw), median(ratio), minimum(ratio), median(ac),
	    median(bc), cpuRatio.empty() ? 0.0 : median(cpuRatio), median(diff), minimum(diff), aStatus, bStatus);
	return 0;
}
