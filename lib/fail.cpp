#include "fail.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "textescape.h"

namespace {

const char *program = "?";
void (*wipes[8])();
int wipeCount;
void (*exitLineHook)(const std::string &line);
int manner;
int outputStatus; /* 0: an unwritable standard output is 1, unsaid */

std::string sayLine(const char *fmt, va_list ap)
{
	int saved = errno;
	if (manner & FAIL_FLUSH_FIRST)
		fflush(stdout);
	std::string line = vformatEscaped(fmt, ap);
	fprintf(stderr, "%s: %s\n", program, line.c_str());
	errno = saved;
	return line;
}

void sayf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	sayLine(fmt, ap);
	va_end(ap);
}

#if defined(__SANITIZE_ADDRESS__)
#define FAIL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAIL_SANITIZED 1
#endif
#endif
#ifndef FAIL_SANITIZED
#define FAIL_SANITIZED 0
#endif

[[noreturn]] void end(int status)
{
	if ((manner & FAIL_QUICK_EXIT) && !FAIL_SANITIZED)
		_exit(status);
	exit(status);
}

} // namespace

void failProgram(const char *name) { program = name; }

const char *failProgramName() { return program; }

void failVSay(const char *fmt, va_list ap) { sayLine(fmt, ap); }

void failSay(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	sayLine(fmt, ap);
	va_end(ap);
}

void failAtExit(void (*wipe)())
{
	if (wipeCount >= int(sizeof wipes / sizeof wipes[0]))
		abort(); /* the table is sized for the programs that use it */
	wipes[wipeCount++] = wipe;
}

void failOnExitLine(void (*hook)(const std::string &line)) { exitLineHook = hook; }

void failManner(int flags) { manner = flags; }

void failOutputStatus(int status) { outputStatus = status; }

void failLeave(int status)
{
	while (wipeCount > 0)
		wipes[--wipeCount]();
	if (outputStatus == 0) {
		if (fflush(stdout) != 0 && status == 0)
			status = 1;
	} else if ((fflush(stdout) != 0 || ferror(stdout)) && errno != 0) {
		sayf("standard output: %s", strerror(errno));
		if (status == 0)
			status = outputStatus;
	}
	end(status);
}

void failVExit(int status, const char *fmt, va_list ap)
{
	std::string line = sayLine(fmt, ap);
	void (*hook)(const std::string &) = exitLineHook;
	exitLineHook = nullptr; /* a failure inside the hook ends the run plainly */
	if (hook)
		hook(line);
	failLeave(status);
}

void failExit(int status, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	failVExit(status, fmt, ap);
}
