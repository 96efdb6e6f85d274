#include "helper.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <ownfolder.h>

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
	std::string folder, why;
	if (ownFolder(&folder, &why) != 0) {
		failSay("/proc/self/exe: %s", why.c_str());
		return ZELEMU_EXIT_FAILURE;
	}
	char helper[PATH_MAX];
	if (snprintf(helper, sizeof helper, "%s/%s/zelemu-spool", folder.c_str(), ZELEMU_HELPER_REL) >=
	    int(sizeof helper)) {
		failSay("%s: %s", folder.c_str(), strerror(ENAMETOOLONG));
		return ZELEMU_EXIT_FAILURE;
	}
	argv[0] = helper;
	execv(helper, argv);
	failSay("%s: %s", helper, strerror(errno));
	return ZELEMU_EXIT_FAILURE;
}
