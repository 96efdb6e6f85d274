/*
 * zelemu's own messages and exit statuses. Every line zelemu writes on
 * standard error goes through zelemuSay, which owns the "zelemu: " prefix
 * and writes the whole line in one write(2), so that it never interleaves
 * with what the command writes on the same descriptor.
 */
#ifndef ZELEMU_DIAG_H
#define ZELEMU_DIAG_H

enum {
	ZELEMU_EXIT_NO = 1,           /* show: the key does not belong to the chain;
	                                 serve: nothing it may serve, or bad options */
	ZELEMU_EXIT_FAILURE = 125,    /* zelemu itself failed: usage, spool, kernel */
	ZELEMU_EXIT_CANNOT_RUN = 126, /* the command was found but cannot be executed */
	ZELEMU_EXIT_NOT_FOUND = 127,  /* the command was not found */
	ZELEMU_EXIT_SIGNAL_BASE = 128 /* plus the signal that killed the command */
};

/* "zelemu: " TEXT "\n" on standard error; standard output is flushed
 * first, so that what was printed before keeps its place. */
void zelemuSay(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* "zelemu: note: " TEXT "\n", unless quiet. */
void zelemuNote(bool quiet, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/*
 * Ends the process with status once standard output is written out, and
 * without the libraries' clean-up at exit, which nothing of ours needs.
 * Standard output that cannot be written is zelemu's failure: one line,
 * and status ZELEMU_EXIT_FAILURE unless the status already says failure.
 * The sanitizer build exits normally, so that its leak check runs.
 */
[[noreturn]] void zelemuLeave(int status);

#endif
