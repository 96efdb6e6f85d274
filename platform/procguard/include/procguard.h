/*
 * Process set-up that every program runs first, before it opens a file or
 * touches a secret.
 *
 * procguard_stdfds() makes descriptors 0, 1 and 2 valid: each one that is
 * closed is opened on /dev/null, so that the next file a program opens
 * cannot become its standard output or standard error by accident.
 *
 * procguard_nocore() sets the core-file size limit to 0, so that a crash
 * cannot leave key material or passwords in a core file. It leaves the
 * process dumpable: a debugger or the driver emulator may still read it.
 *
 * Both return 0, or -1 with errno set.
 */
#ifndef PROCGUARD_H
#define PROCGUARD_H

#ifdef __cplusplus
extern "C" {
#endif

int procguard_stdfds(void);
int procguard_nocore(void);

#ifdef __cplusplus
}
#endif

#endif
