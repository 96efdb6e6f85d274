/*
 * The one way our own programs (kvadm, zelemu, zelemu-spool, zel-load,
 * zel-renew, zel-status) report a failure and end: one line,
 * "PROGRAM: text", on standard error, with every control byte of the text
 * shown as "\xNN" (textescape.h), so that outside text in it can neither
 * end the line nor forge the next; then the wipes the program registered
 * run, last registered first, and the process exits with the status.
 * The two loaders keep their own texts and statuses.
 */
#ifndef FAIL_H
#define FAIL_H

#include <stdarg.h>

#include <string>

/* The name every line begins with ("zel-load"); set once, first thing. */
void failProgram(const char *name);

/* The name set, for the few lines that print it themselves. */
const char *failProgramName();

/* One failure line, and the program goes on. */
void failSay(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void failVSay(const char *fmt, va_list ap);

/* WIPE runs before every exit through failExit() or failLeave(), last
 * registered first. A few per program: a programming error beyond that
 * aborts. */
void failAtExit(void (*wipe)());

/* HOOK is told the text of the line failExit() printed (escaped, without
 * "PROGRAM: " and the newline) before the wipes run: a program that keeps
 * a record of its last failure takes it from here. */
void failOnExitLine(void (*hook)(const std::string &line));

/*
 * What a program that shares its standard error with a command it runs
 * (zelemu) asks of the lines and the end, as flags of failManner():
 * FAIL_FLUSH_FIRST writes standard output out before each line, so that
 * the line keeps its place after what was printed; FAIL_QUICK_EXIT ends
 * with _exit(2), without the libraries' clean-up at exit, which such a
 * program does not need and its command would wait for (the wipes still
 * run; a sanitizer build exits normally, so that its leak check runs).
 */
enum { FAIL_FLUSH_FIRST = 1, FAIL_QUICK_EXIT = 2 };
void failManner(int flags);

/* A standard output that cannot be written out at the end is then said,
 * "PROGRAM: standard output: REASON", and turns a success into STATUS. */
void failOutputStatus(int status);

/* The wipes, then exit(STATUS); an unwritable standard output turns a
 * success into 1, or as failOutputStatus() set. */
[[noreturn]] void failLeave(int status);

/* The line, then failLeave(STATUS). */
[[noreturn]] void failExit(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void failVExit(int status, const char *fmt, va_list ap);

#endif
