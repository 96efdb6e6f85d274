/*
 * The rehearsal: both loaders under zelemu, in a private spool mounted
 * for this run alone, with exactly the folder, store and passwords of the
 * real load; then zelemu show must find that the key belongs to the
 * chain, and a verifying TLS client must accept what zelemu serve
 * presents. Each step passed says its line; a failure ends the run.
 */
#ifndef ZELLOAD_REHEARSAL_H
#define ZELLOAD_REHEARSAL_H

#include "run.h"

/* The whole rehearsal, the spool wiped at its end; sets r.rehearsalSpool
 * and r.verdict. */
void rehearse(zlRun &r);

/* For the exit (fail.h's wipes): ends a zelemu serve still running, and
 * wipes and removes the private spool, which may hold the private key.
 * Each does nothing when there is nothing to end or wipe. */
void endRehearsalServe();
void wipeRehearsalSpool();

#endif
