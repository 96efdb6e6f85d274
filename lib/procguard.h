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
 * procguard_private() is for a program whose memory nothing needs to read:
 * its soft core limit becomes 0 and it is no longer dumpable, which keeps
 * its memory from every core handler (one on a pipe ignores the limit)
 * and from other processes of its user. The limit it had is left in
 * *before, for a command it runs to have back; the hard limit stays.
 *
 * procguard_nodump_range() marks the pages that hold LEN bytes at P
 * MADV_DONTDUMP, for a buffer of key material: no core, whoever writes it,
 * holds them. The pages are whole, so neighbours on them go too.
 *
 * Each of the four returns 0, or -1 with errno set.
 */
#ifndef PROCGUARD_H
#define PROCGUARD_H

#include <stddef.h>
#include <sys/resource.h>

#ifdef __cplusplus
extern "C" {
#endif

int procguard_stdfds(void);
int procguard_nocore(void);
int procguard_private(struct rlimit *before);
int procguard_nodump_range(void *p, size_t len);

#ifdef __cplusplus
}
#endif

#endif
