/*
 * zel-load's step lines: one line per step passed on standard output. The
 * one line of the failure that ends the run goes through fail.h, as every
 * program of ours does. Both carry outside text (file names, identities,
 * host names, the children's own lines): each control byte in it prints
 * as "\xNN", so that none can end a line and forge the next.
 */
#ifndef ZELLOAD_SAY_H
#define ZELLOAD_SAY_H

/* A step passed: "STEP: RESULT" on standard output, flushed; with
 * sayTimes(true), " (N.N ms)" follows, the time since the last step line. */
void sayStep(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sayTimes(bool on);

#endif
