/*
 * zelemu-spool: the spool helper that "zelemu show DIR" and "zelemu serve
 * DIR" run (helper.h). It holds everything that reads a spool, and the
 * libraries that needs, away from the emulator.
 */
#include <errno.h>
#include <string.h>

#include <keyconv.h>
#include <procguard.h>

#include "diag.h"
#include "serve.h"
#include "show.h"
#include "usage.h"

int main(int argc, char **argv)
{
	if (procguard_stdfds() != 0) {
		zelemuSay("standard descriptors: %s", strerror(errno));
		zelemuLeave(ZELEMU_EXIT_FAILURE);
	}
	/* show and serve hold private keys, and nothing needs to read us. */
	struct rlimit before;
	if (procguard_private(&before) != 0) {
		zelemuSay("cannot turn core files off: %s", strerror(errno));
		zelemuLeave(ZELEMU_EXIT_FAILURE);
	}
	if (argc == 3 && strcmp(argv[1], "show") == 0 && (strcmp(argv[2], "--help") == 0 || strcmp(argv[2], "-h") == 0)) {
		zelemuShowHelp(stdout);
		zelemuLeave(0);
	}
	/* Before a key is read: the private parts go to the secure heap. */
	keySecureHeap();
	if (argc == 3 && strcmp(argv[1], "show") == 0)
		zelemuLeave(showSpool(argv[2]));
	if (argc >= 2 && strcmp(argv[1], "serve") == 0)
		zelemuLeave(serveMain(argc - 1, argv + 1));
	zelemuUsage(stderr);
	zelemuLeave(ZELEMU_EXIT_FAILURE);
}
