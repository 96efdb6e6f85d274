// What the three ways of running a program (runner, background, pty)
// share: the command behind the emulator, preloads with plain names, the
// child's side of the fork, the status, the clock of their deadlines.
// Internal to tests/support.
#ifndef ZELTEST_SPAWN_H
#define ZELTEST_SPAWN_H

#include <string>
#include <vector>

#include "runner.h"

namespace zeltest {

// Milliseconds of the monotonic clock.
long long nowMs();
// ARGV behind the cross-build emulator when EMULATE and the program is
// built for the target; else unchanged.
std::vector<std::string> withEmulator(const std::vector<std::string> &argv, bool emulate);
// OPT with each LD_PRELOAD entry (colon-separated) that holds a blank
// replaced by a link with a plain name. In the parent, before the fork.
RunOptions withPlainPreload(const RunOptions &opt);
// In the child: environment, folder, session; then exec. Never returns.
[[noreturn]] void execChild(const std::vector<std::string> &argv, const RunOptions &opt);
// A wait status as RunResult::status has it.
int decodeStatus(int ws);

} // namespace zeltest

#endif
