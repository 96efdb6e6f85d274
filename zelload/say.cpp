/*
 * Prints the program's messages and ends it: die prints and hands over to leave, which runs the
 * functions that atLeave stored, then exits.
 */
#include "say.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void (*cleanups[4])();
int cleanupCount;

void vsayFailure(const char *fmt, va_list ap)
{
	fputs("zel-load: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
}

} // namespace

void sayStep(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	putchar('\n');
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

void leave(int status)
{
	// The count drops before each call, so a cleanup that itself ends in leave is not run twice.
	while (cleanupCount > 0)
		cleanups[--cleanupCount]();
	// Output that could not be written turns success into status 1.
	if (fflush(stdout) != 0 && status == 0)
		status = 1;
	exit(status);
}

void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsayFailure(fmt, ap);
	va_end(ap);
	leave(1);
}
