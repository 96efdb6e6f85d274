/*
 * zelemu show DIR: what the driver holds. Each chain item with its
 * certificates' subject, issuer, length and SHA-256 fingerprint; each key
 * item as the key loader lists keys, secret values masked; and, when the
 * spool holds both, whether the newest key belongs to the first
 * certificate of the newest chain.
 */
#ifndef ZELEMU_SHOW_H
#define ZELEMU_SHOW_H

#include <stddef.h>
#include <stdio.h>

#include "spoolname.h"

/* Returns the exit status: 0 (and 0 when there is nothing to compare),
 * 1 when the key does not belong to the certificate, ZELEMU_EXIT_FAILURE
 * (diag.h) on a failure, after one line on standard error. */
int showSpool(const char *dir);

/* zelemu show [-h] DIR, ARGV[0] being "show": the options, then
 * showSpool(); the usage lines and ZELEMU_EXIT_FAILURE on bad ones. */
int showMain(int argc, char **argv);

/* Prints one item, its bytes as read, on out: 0, or EINVAL with nothing
 * printed when it is not an item the driver takes. */
int showItem(FILE *out, const zelSpoolEntry &entry, const unsigned char *bytes, size_t len);

#endif
