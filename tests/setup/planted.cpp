// Test-only: a library planted in the current folder under the name of one
// a program needs. Loading it at all is the fault, so it says so and ends
// the process before anything else can run.
#include <unistd.h>

__attribute__((constructor)) static void planted()
{
	static const char msg[] = "planted library loaded\n";
	if (write(2, msg, sizeof msg - 1) < 0)
		_exit(86);
	_exit(86);
}
