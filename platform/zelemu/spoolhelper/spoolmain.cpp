/*
 * zelemu-spool: the spool helper that "zelemu show DIR" and "zelemu serve
 * DIR" run (helper.h). It holds everything that reads a spool, and the
 * libraries that needs, away from the emulator.
 */
#include <errno.h>
#include <string.h>

#include <procguard.h>

#include "diag.h"
#include "serve.h"
#include "show.h"
#include "usage.h"

int main(int argc, char **argv)
{
	zelemuFailInit();
	if (procguard_stdfds() != 0)
		failExit(ZELEMU_EXIT_FAILURE, "standard descriptors: %s", strerror(errno));
	/* show and serve hold private keys, and nothing needs to read us. */
	struct rlimit before;
	if (procguard_private(&before) != 0)
		failExit(ZELEMU_EXIT_FAILURE, "cannot turn core files off: %s", strerror(errno));
	if (argc >= 2 && strcmp(argv[1], "show") == 0)
		failLeave(showMain(argc - 1, argv + 1));
	if (argc >= 2 && strcmp(argv[1], "serve") == 0)
		failLeave(serveMain(argc - 1, argv + 1));
	zelemuUsageExit(ZELEMU_EXIT_FAILURE);
}
