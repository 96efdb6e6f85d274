#include "fail.h"

#include <stdio.h>
#include <stdlib.h>

#include "textescape.h"

namespace {

const char *program = "?";
void (*wipes[8])();
int wipeCount;
void (*exitLineHook)(const std::string &line);

std::string sayLine(const char *fmt, va_list ap)
{
	std::string line = vformatEscaped(fmt, ap);
	fprintf(stderr, "%s: %s\n", program, line.c_str());
	return line;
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

void failLeave(int status)
{
	while (wipeCount > 0)
		wipes[--wipeCount]();
	if (fflush(stdout) != 0 && status == 0)
		status = 1;
	exit(status);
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
