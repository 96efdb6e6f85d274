// Randomised tests: the seed they print, and take back to replay a run.
#ifndef ZELTEST_SEED_H
#define ZELTEST_SEED_H

namespace zeltest {

// The seed of a randomised test: ZELTEST_SEED when set, else a fresh one.
// Printed on standard output, so that a failure can be replayed.
unsigned testSeed();

} // namespace zeltest

#endif
