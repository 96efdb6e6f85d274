/*
 * The spool helper, zelemu-spool: the commands that read a spool (show)
 * live in a program of their own, so that the emulator, which a command
 * waits on, loads nothing but the C library. The helper is found from
 * where zelemu itself runs: ZELEMU_HELPER_REL (set by the build) is its
 * folder relative to zelemu's, the same in the build tree as installed.
 */
#ifndef ZELEMU_HELPER_H
#define ZELEMU_HELPER_H

/* 1 when argv[1] names a command of the helper. */
int isHelperCommand(int argc, char **argv);

/* Replaces this process with the helper, given argv[1...]. Returns only
 * on failure, with the exit status, after one line on standard error. */
int runHelper(char **argv);

#endif
