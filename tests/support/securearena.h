// Where a running process keeps OpenSSL's secure heap, and how the kernel
// treats that memory.
#ifndef ZELTEST_SECUREARENA_H
#define ZELTEST_SECUREARENA_H

#include <sys/types.h>

#include <string>

namespace zeltest {

// The VmFlags of the mapping in /proc/PID/smaps that has the shape of
// OpenSSL's secure heap: anonymous, read and write, SIZE bytes, between
// two inaccessible guard pages. False when smaps cannot be read (a process
// that is not dumpable, seen by a caller other than root); *FLAGS empty
// when there is no such mapping.
bool secureArenaFlags(pid_t pid, size_t size, std::string *flags);

} // namespace zeltest

#endif
