#include "say.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <textescape.h>

namespace {

void (*cleanups[6])();
int cleanupCount;
void (*dieHook)(const std::string &line);
bool withTimes;
timespec lastStep;

std::string vsayFailure(const char *fmt, va_list ap)
{
	std::string line = vformatEscaped(fmt, ap);
	fprintf(stderr, "zel-load: %s\n", line.c_str());
	return line;
}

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

void sayFailure(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsayFailure(fmt, ap);
	va_end(ap);
}

void atLeave(void (*fn)())
{
	if (cleanupCount < int(sizeof cleanups / sizeof cleanups[0]))
		cleanups[cleanupCount++] = fn;
	else
		abort(); /* a programming error: the table is sized for the program */
}

void onDie(void (*fn)(const std::string &line)) { dieHook = fn; }

void leave(int status)
{
	while (cleanupCount > 0)
		cleanups[--cleanupCount]();
	if (fflush(stdout) != 0 && status == 0)
		status = 1;
	exit(status);
}

void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string line = vsayFailure(fmt, ap);
	va_end(ap);
	void (*hook)(const std::string &) = dieHook;
	dieHook = nullptr; /* a failure inside the hook ends the run plainly */
	if (hook)
		hook(line);
	leave(1);
}
