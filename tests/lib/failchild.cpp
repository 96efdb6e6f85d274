// A small program that fails the way its first argument names, so that
// fail_test can check what reached standard error and the exit status.
// The wipes and the hook write to standard error, to show their order.
#include "fail.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

namespace {

void wipeFirst() { fputs("wipe first\n", stderr); }
void wipeSecond() { fputs("wipe second\n", stderr); }
void hook(const std::string &line) { fprintf(stderr, "hook [%s]\n", line.c_str()); }
void failingHook(const std::string &line)
{
	fprintf(stderr, "hook [%s]\n", line.c_str());
	failExit(5, "in the hook");
}

} // namespace

int main(int argc, char **argv)
{
	const char *how = argc > 1 ? argv[1] : "";
	const char *text = argc > 2 ? argv[2] : "";
	failProgram("failchild");
	if (strcmp(how, "say") == 0) {
		failSay("said %s", text);
		fputs("out", stdout);
		failLeave(0);
	}
	failAtExit(wipeFirst);
	failAtExit(wipeSecond);
	if (strcmp(how, "exit") == 0) {
		failOnExitLine(hook);
		failExit(2, "failed %s", text);
	}
	if (strcmp(how, "hookfails") == 0) {
		failOnExitLine(failingHook);
		failExit(2, "failed %s", text);
	}
	if (strcmp(how, "leave") == 0) {
		fputs(text, stdout);
		failLeave(argc > 3 ? atoi(argv[3]) : 0);
	}
	if (strcmp(how, "toomany") == 0) {
		struct rlimit none = {0, 0}; /* the abort leaves no core file behind */
		setrlimit(RLIMIT_CORE, &none);
		for (;;)
			failAtExit(wipeFirst);
	}
	fprintf(stderr, "usage: failchild say|exit|hookfails|leave|toomany [TEXT [STATUS]]\n");
	return 64;
}
