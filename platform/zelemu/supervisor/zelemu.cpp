/*
 * zelemu: runs an unmodified program and answers its calls to the
 * accelerator driver behind /dev/zel as the driver would, keeping what it
 * takes in a spool folder; "zelemu show" and "zelemu serve" hand over to
 * the spool helper (helper.h), which reads that folder.
 */
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <procguard.h>
#include <strtonum.h>

#include "device.h"
#include "diag.h"
#include "helper.h"
#include "loop.h"
#include "usage.h"

#ifndef ZEL_VERSION
#error "the build sets ZEL_VERSION, the project's version"
#endif

namespace {

/* An errno as a number (EACCES is 13 here) or by its name. */
int parseErrno(const char *s)
{
	const char *errstr;
	long long v = strtonum(s, 1, 4095, &errstr);
	if (errstr == nullptr)
		return int(v);
	for (int e = 1; e < 4096; e++) {
		const char *name = strerrorname_np(e);
		if (name && strcmp(name, s) == 0)
			return e;
	}
	return 0;
}

/*
 * Runs the command from a copy of its words and blanks them in our own
 * argument area first: a -P password that the command blanks in its own
 * would otherwise stay in our /proc/PID/cmdline for the whole run.
 */
int runBlanked(int n, char **words, const zelRunConfig *cfg)
{
	char **copy = static_cast<char **>(calloc(size_t(n) + 1, sizeof *copy));
	if (!copy) {
		failSay("%s", strerror(ENOMEM));
		return ZELEMU_EXIT_FAILURE;
	}
	for (int i = 0; i < n; i++) {
		copy[i] = strdup(words[i]);
		if (!copy[i])
			failExit(ZELEMU_EXIT_FAILURE, "%s", strerror(ENOMEM));
		explicit_bzero(words[i], strlen(words[i]));
	}
	int status = runEmulated(copy, cfg);
	for (int i = 0; i < n; i++) {
		explicit_bzero(copy[i], strlen(copy[i]));
		free(copy[i]);
	}
	free(copy);
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	zelemuFailInit();
	/* Before anything is opened: a closed 0, 1 or 2 would otherwise be
	 * taken by the spool or the device, and our lines written into it. */
	if (procguard_stdfds() != 0)
		failExit(ZELEMU_EXIT_FAILURE, "standard descriptors: %s", strerror(errno));
	/* Spooled keys pass through our memory: no core file of ours may
	 * hold them. The command is another process, which we still read. */
	struct rlimit core;
	if (procguard_private(&core) != 0)
		failExit(ZELEMU_EXIT_FAILURE, "cannot turn core files off: %s", strerror(errno));
	if (isHelperCommand(argc, argv))
		failLeave(runHelper(argv));

	enum { OPT_SPOOL = 256, OPT_FAIL, OPT_MAX_LEN, OPT_MOUNT_NS, OPT_SYNC, OPT_HELP, OPT_VERSION };
	static const option longOpts[] = {
	    {"spool", required_argument, nullptr, OPT_SPOOL},
	    {"fail", required_argument, nullptr, OPT_FAIL},
	    {"max-len", required_argument, nullptr, OPT_MAX_LEN},
	    {"mount-ns", no_argument, nullptr, OPT_MOUNT_NS},
	    {"sync", no_argument, nullptr, OPT_SYNC},
	    {"help", no_argument, nullptr, OPT_HELP},
	    {"version", no_argument, nullptr, OPT_VERSION},
	    {nullptr, 0, nullptr, 0},
	};
	opterr = 0; /* its messages are ours: see zelemuBadOption */
	zelRunConfig cfg = {};
	cfg.maxLen = ZELEMU_DEFAULT_MAX_LEN;
	cfg.commandCore = core;
	int c;
	/* "+": options end at the command, whose own options are its own. */
	while ((c = getopt_long(argc, argv, "+:qh", longOpts, nullptr)) != -1) {
		switch (c) {
		case 'q':
			cfg.quiet = true;
			break;
		case OPT_SPOOL:
			if (*optarg == '\0')
				failExit(ZELEMU_EXIT_FAILURE, "--spool '': empty folder name");
			cfg.spoolDir = optarg;
			break;
		case OPT_FAIL:
			cfg.failErrno = parseErrno(optarg);
			if (cfg.failErrno == 0)
				failExit(ZELEMU_EXIT_FAILURE, "--fail %s: not an errno number (1-4095) or name", optarg);
			break;
		case OPT_MAX_LEN: {
			const char *errstr;
			cfg.maxLen = int(strtonum(optarg, 1, INT_MAX, &errstr));
			if (errstr != nullptr)
				failExit(ZELEMU_EXIT_FAILURE, "--max-len %s: not a number of bytes from 1 to 2147483647",
				    optarg);
			break;
		}
		case OPT_MOUNT_NS:
			cfg.mountNs = true;
			break;
		case OPT_SYNC:
			cfg.sync = true;
			break;
		case 'h':
		case OPT_HELP:
			zelemuHelp(stdout);
			failLeave(0);
		case OPT_VERSION:
			printf("zelemu " ZEL_VERSION "\n");
			failLeave(0);
		default:
			zelemuBadOption(c, argv[optind - 1], ZELEMU_EXIT_FAILURE);
		}
	}
	if (optind >= argc)
		zelemuUsageExit(ZELEMU_EXIT_FAILURE);
	failLeave(runBlanked(argc - optind, argv + optind, &cfg));
}
