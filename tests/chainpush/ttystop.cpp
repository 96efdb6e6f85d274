// Test-only, loaded with LD_PRELOAD into chainpush: stops the program
// (SIGTSTP, as Ctrl-Z does) once, at the first tcsetattr that turns echo
// off, so that a stop lands exactly where a stray Ctrl-Z only sometimes
// does.
//   TTYSTOP=before   stops just before echo goes off
//   TTYSTOP=after    stops just after echo went off
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>

namespace {

bool stopped;

} // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios *t)
{
	using Fn = int (*)(int, int, const struct termios *);
	static Fn real = (Fn)dlsym(RTLD_NEXT, "tcsetattr");
	const char *when = getenv("TTYSTOP");
	struct termios now;
	bool turnsEchoOff = !stopped && when != nullptr && (t->c_lflag & ECHO) == 0 &&
	    tcgetattr(fd, &now) == 0 && (now.c_lflag & ECHO) != 0;
	if (!turnsEchoOff)
		return real(fd, action, t);
	// Before the stop: the handler that the continue runs calls this too.
	stopped = true;
	if (strcmp(when, "before") == 0)
		raise(SIGTSTP);
	int r = real(fd, action, t);
	if (strcmp(when, "after") == 0)
		raise(SIGTSTP);
	return r;
}
