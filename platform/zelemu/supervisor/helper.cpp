/*
 * Hands the show and serve commands to a separate program, found relative to our own executable,
 * which replaces this process.
 */
#include "helper.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "diag.h"

#ifndef ZELEMU_HELPER_REL
#error "the build sets ZELEMU_HELPER_REL, the helper's folder relative to zelemu's"
#endif

namespace {

const char *const helperCommands[] = {"show", "serve"};

} // namespace

int isHelperCommand(int argc, char **argv)
{
	if (argc < 2)
		return 0;
	for (const char *c : helperCommands)
		if (strcmp(argv[1], c) == 0)
			return 1;
	return 0;
}

int runHelper(char **argv)
{
	char path[PATH_MAX];
	// readlink() adds no terminator, so one byte is kept back for it.
	ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n < 0) {
		zelemuSay("/proc/self/exe: %s", strerror(errno));
		return ZELEMU_EXIT_FAILURE;
	}
	path[n] = '\0';
	char *slash = strrchr(path, '/');
	if (slash == nullptr) {
		zelemuSay("/proc/self/exe: not a path: %s", path);
		return ZELEMU_EXIT_FAILURE;
	}
	*slash = '\0';
	char helper[PATH_MAX];
	// snprintf() returns the length it needed, so a result equal to the buffer size already means
	// a cut path.
	if (snprintf(helper, sizeof helper, "%s/%s/zelemu-spool", path, ZELEMU_HELPER_REL) >= int(sizeof helper)) {
		zelemuSay("%s: %s", path, strerror(ENAMETOOLONG));
		return ZELEMU_EXIT_FAILURE;
	}
	// The other arguments pass unchanged: the helper finds the command in argv[1] too.
	argv[0] = helper;
	execv(helper, argv);
	// Reached only when execv() fails.
	zelemuSay("%s: %s", helper, strerror(errno));
	return ZELEMU_EXIT_FAILURE;
}
