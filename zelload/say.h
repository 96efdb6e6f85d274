/*
 * zel-load's output: one line per step passed on standard output, and the
 * one line of the failure that ends the run on standard error.
 */
#ifndef ZELLOAD_SAY_H
#define ZELLOAD_SAY_H

/* A step passed: "STEP: RESULT" on standard output, flushed. */
void sayStep(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* A failure: "zel-load: " and the text on standard error. */
void sayFailure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * Every exit goes through here: the cleanups registered run first (the
 * passwords are wiped, the private folder is wiped and removed), then
 * the process exits with STATUS.
 */
[[noreturn]] void leave(int status);

/* The failure line, then leave(1). */
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Runs at leave(), last registered first; at most a few. */
void atLeave(void (*fn)());

#endif
