/*
 * The real load, once the rehearsal passed: chainpush, then privpush, into
 * the accelerator (or the spool named), and the identity's load record in
 * the state folder's loaded/ sub-folder: what was loaded, or the line of
 * the failure that ended the last attempt.
 */
#ifndef ZELLOAD_REALLOAD_H
#define ZELLOAD_REALLOAD_H

#include <string>

#include "run.h"

/* From here on, a failure that ends the run is recorded as IDENTITY's
 * (USER@REALM) last attempt, in the folder RECORDFD. */
void recordFailuresIn(int recordFd, const std::string &identity);

/* Both loaders into r.target, then the record of the pair loaded. */
void loadForReal(zlRun &r);

#endif
