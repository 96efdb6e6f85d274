// The renewal's shared state, and the failure path that puts back what it
// changed.
#include "renewal.h"

#include <signal.h>
#include <string.h>

#include <fail.h>

#include "runprog.h"
#include "tools.h"

const char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

Secret tokenPassword, storePassword;

Renewal R;

namespace {

void wipe(Secret *s)
{
	explicit_bzero(s->text, sizeof s->text);
	s->set = false;
}

} // namespace

void wipeSecrets()
{
	wipe(&tokenPassword);
	wipe(&storePassword);
}

[[noreturn]] void quit(const std::string &line)
{
	failExit(1, "%s", line.c_str());
}

std::string prefixed(const std::string &what)
{
	return R.where.empty() ? what : R.where + ": " + what;
}

[[noreturn]] void fail(const std::string &what)
{
	/* A step that failed because the stop reached it too says first that
	 * it was stopped. */
	int sig = stopSignal();
	std::string why = what;
	if (sig && what.compare(0, 11, "stopped by ") != 0)
		why = "stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + "): " + what;
	std::string line = prefixed(why);
	if (!R.journal)
		quit(line);
	std::string rec;
	int rc = recoverLocked(R.statefd, R.j.identity, true, &rec);
	if (rc != 0)
		quit(line + "; " + rec + "; run zel-load " + R.j.identity + " (or the next boot) to recover it");
	if (!R.changing)
		quit(line + "; nothing changed");
	if (!R.loading)
		quit(line + "; the old certificate and key are back");
	std::string again = realLoad();
	if (again.empty())
		quit(line + "; the old certificate and key are back and loaded");
	std::string how = line.size() >= again.size() && line.compare(line.size() - again.size(), again.size(), again) == 0
	    ? "the same way"
	    : "too (" + again + ")";
	quit(line + "; the old certificate and key are back, but loading them failed " + how +
	    ": the accelerator may hold a mismatched pair; run systemctl restart zel-load@" + R.j.identity);
}

void stopIfSignalled()
{
	int sig = stopSignal();
	if (sig)
		fail("stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
}
