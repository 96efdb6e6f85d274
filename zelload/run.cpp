#include "run.h"

#include <signal.h>
#include <string.h>

#include <fail.h>

void stopIfSignalled()
{
	int sig = caughtSignal();
	if (sig)
		failExit(1, "stopped by signal %d (%s)", sig, strsignal(sig));
}

std::vector<char *> words(const std::vector<const char *> &w)
{
	std::vector<char *> v;
	for (const char *s : w)
		v.push_back(const_cast<char *>(s));
	v.push_back(nullptr);
	return v;
}

std::string childReason(const zlFinished &f)
{
	std::string line = lastLine(f.err);
	std::string st = "status " + std::to_string(f.status);
	return line.empty() ? st : st + ": " + line;
}
