/*
 * zel-load's output: one line per step passed on standard output, and the
 * one line of the failure that ends the run on standard error. Every line
 * carries outside text (file names, identities, host names, the children's
 * own lines): each control byte in it prints as "\xNN", so that none can
 * end a line and forge the next.
 */
#ifndef ZELLOAD_SAY_H
#define ZELLOAD_SAY_H

#include <string>

/* A step passed: "STEP: RESULT" on standard output, flushed; with
 * sayTimes(true), " (N.N ms)" follows, the time since the last step line. */
void sayStep(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sayTimes(bool on);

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

/* FN is told the line that die() printed (escaped, without "zel-load: "
 * and the newline) before the cleanups run: the load record keeps it. */
void onDie(void (*fn)(const std::string &line));

#endif
