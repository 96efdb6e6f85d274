/*
 * zelemu show DIR: what the driver holds. Each chain item with its
 * certificates' subject, issuer, length and SHA-256 fingerprint; each key
 * item as the key loader lists keys, secret values masked; and, when the
 * spool holds both, whether the newest key belongs to the first
 * certificate of the newest chain.
 */
#ifndef ZELEMU_SHOW_H
#define ZELEMU_SHOW_H

/* Returns the exit status: 0 (and 0 when there is nothing to compare),
 * 1 when the key does not belong to the certificate, ZELEMU_EXIT_FAILURE
 * (diag.h) on a failure. */
int showSpool(const char *dir);

#endif
