/*
 * zelemu's exit statuses and its few words on top of lib/fail, which
 * writes every line of zelemu and of its spool helper: "zelemu: TEXT" in
 * one write(2), standard output written out first, so that a line keeps
 * its place and never interleaves with what the command writes on the
 * same descriptor.
 */
#ifndef ZELEMU_DIAG_H
#define ZELEMU_DIAG_H

#include <stdarg.h>

#include <fail.h>

enum {
	ZELEMU_EXIT_NO = 1,           /* show: the key does not belong to the chain;
	                                 serve: nothing it may serve, or bad options */
	ZELEMU_EXIT_FAILURE = 125,    /* zelemu itself failed: usage, spool, kernel */
	ZELEMU_EXIT_CANNOT_RUN = 126, /* the command was found but cannot be executed */
	ZELEMU_EXIT_NOT_FOUND = 127,  /* the command was not found */
	ZELEMU_EXIT_SIGNAL_BASE = 128 /* plus the signal that killed the command */
};

/*
 * First thing in main, for zelemu and its helper alike (whose lines are
 * zelemu's to the user): lines begin "zelemu: "; failLeave() ends with
 * _exit(2), without the libraries' clean-up at exit, which nothing of
 * ours needs; standard output that cannot be written out is zelemu's
 * failure: one line, and ZELEMU_EXIT_FAILURE unless the status already
 * says failure.
 */
void zelemuFailInit();

/* failSay() by the name the emulator's launch, loop and notify code
 * still calls it by. */
__attribute__((format(printf, 1, 2))) inline void zelemuSay(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	failVSay(fmt, ap);
	va_end(ap);
}

/* "zelemu: note: " TEXT, unless quiet: what the kernel lacks. */
void zelemuNote(bool quiet, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
