#include "diag.h"

#include <stdarg.h>

#include <string>

#include <textescape.h>

void zelemuFailInit()
{
	failProgram("zelemu");
	failManner(FAIL_FLUSH_FIRST | FAIL_QUICK_EXIT);
	failOutputStatus(ZELEMU_EXIT_FAILURE);
}

void zelemuNote(bool quiet, const char *fmt, ...)
{
	if (quiet)
		return;
	va_list ap;
	va_start(ap, fmt);
	/* Escaped once here; failSay's escape leaves "\xNN" as it is. */
	std::string text = vformatEscaped(fmt, ap);
	va_end(ap);
	failSay("note: %s", text.c_str());
}
