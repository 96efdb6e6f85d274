// The keys of a command sealed and stored for one user, in one
// transaction with one password derivation.
#ifndef KVADM_KEYSTORING_H
#define KVADM_KEYSTORING_H

struct importRules;

// Seals and stores the key lists of held().keys, or those of the list
// file LISTFILE (not null), for USER of REALM, in one transaction with
// one password derivation; key-import's RULES first (keyrules.h). The
// file is read twice, one line at a time: once to check it whole before
// the password is asked, once to store it. Returns the exit status.
int storeKeys(const char *store, const char *realm, const char *user, bool fromStdin,
    importRules *rules = nullptr, const char *listFile = nullptr);

#endif

