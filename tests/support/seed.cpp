#include "seed.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "spawn.h"

namespace zeltest {

unsigned testSeed()
{
	const char *given = getenv("ZELTEST_SEED");
	unsigned seed;
	if (given && *given)
		seed = (unsigned)strtoul(given, nullptr, 0);
	else
		seed = (unsigned)(nowMs() ^ ((long long)getpid() << 16));
	printf("seed %u (ZELTEST_SEED=%u replays it)\n", seed, seed);
	fflush(stdout);
	return seed;
}

} // namespace zeltest
