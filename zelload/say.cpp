#include "say.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include <textescape.h>

namespace {

bool withTimes;
timespec lastStep;

double msSince(timespec *mark)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	double ms = double(now.tv_sec - mark->tv_sec) * 1e3 + double(now.tv_nsec - mark->tv_nsec) / 1e6;
	*mark = now;
	return ms;
}

} // namespace

void sayTimes(bool on)
{
	withTimes = on;
	clock_gettime(CLOCK_MONOTONIC, &lastStep);
}

void sayStep(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = vformatEscaped(fmt, ap);
	va_end(ap);
	if (withTimes)
		printf("%s (%.1f ms)\n", line.c_str(), msSince(&lastStep));
	else
		printf("%s\n", line.c_str());
	fflush(stdout);
}
