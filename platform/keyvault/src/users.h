// The user rows of a store, and the password check that unlocks one:
// the one lookup and the one verifier comparison that the library's login
// and kvadm both use.
#ifndef KV_USERS_H
#define KV_USERS_H

#include <stddef.h>

#include <sqlite3.h>

#include "kdf.h"

// A user's row as a login needs it.
struct kvUser {
	long long id;
	kvKdf kdf;
	unsigned char salt[KV_SALT_LEN];
	unsigned char verifier[KV_KEY_LEN];
};

// The user NAME in realm REALM; with NAME null, the store's first user in
// id order, whatever its realm. 0, ENOENT, EBADMSG for a row whose
// derivation, salt or verifier is damaged (U->id is set then), or an
// errno value.
int kvUserFind(sqlite3 *db, long long realm, const char *name, kvUser *u);

// Derives PASSWORD (LEN bytes) with U's parameters and compares the
// result with U's verifier in constant time. 0 with the record key in
// KEY (KV_KEY_LEN bytes, the caller wipes it), EACCES for a wrong
// password, or kvDerive()'s errno value; KEY is wiped on a failure.
int kvUserUnlock(const kvUser *u, const char *password, size_t len, unsigned char *key);

#endif
