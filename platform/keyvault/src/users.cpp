/*
 * Loads a user's row and checks a password against it. kvUserFind fills a kvUser by copying out of
 * the statement, and kvUserUnlock needs only that struct, not the database. The record key is
 * derived from the password and is released only if the verifier matches.
 */
#include "users.h"

#include <errno.h>
#include <string.h>

#include <openssl/crypto.h>

#include "store.h"

static int readUser(sqlite3_stmt *st, kvUser *u)
{
	u->id = sqlite3_column_int64(st, 0);
	const unsigned char *kdf = sqlite3_column_text(st, 1);
	const void *salt = sqlite3_column_blob(st, 2);
	const void *ver = sqlite3_column_blob(st, 3);
	// The exact lengths are required before the fixed-size copies below, which would otherwise
	// read past a short blob.
	if (kdf == nullptr || kvKdfParse(reinterpret_cast<const char *>(kdf), &u->kdf) != 0 ||
	    sqlite3_column_bytes(st, 2) != KV_SALT_LEN || sqlite3_column_bytes(st, 3) != KV_KEY_LEN)
		return EBADMSG;
	memcpy(u->salt, salt, KV_SALT_LEN);
	memcpy(u->verifier, ver, KV_KEY_LEN);
	return 0;
}

int kvUserFind(sqlite3 *db, long long realm, const char *name, kvUser *u)
{
	sqlite3_stmt *st = nullptr;
	const char *sql = name ? "SELECT id, kdf, salt, verifier FROM users WHERE realm = ?1 AND name = ?2"
	                       : "SELECT id, kdf, salt, verifier FROM users ORDER BY id LIMIT 1";
	int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
	if (rc == SQLITE_OK && name) {
		rc = sqlite3_bind_int64(st, 1, realm);
		if (rc == SQLITE_OK)
			rc = sqlite3_bind_text(st, 2, name, -1, SQLITE_STATIC);
	}
	if (rc == SQLITE_OK)
		rc = sqlite3_step(st);
	int err = rc == SQLITE_ROW ? readUser(st, u) : rc == SQLITE_DONE ? ENOENT : kvSqlErrno(rc);
	// Only after readUser, since finalizing invalidates the column pointers it reads.
	sqlite3_finalize(st);
	return err;
}

int kvUserUnlock(const kvUser *u, const char *password, size_t len, unsigned char *key)
{
	unsigned char verifier[KV_KEY_LEN];
	// One derivation yields both verifier and key, so key is already filled before the password is
	// known to be right; hence the wipe on failure below.
	int err = kvDerive(&u->kdf, password, len, u->salt, sizeof u->salt, verifier, key);
	if (err == 0 && CRYPTO_memcmp(verifier, u->verifier, sizeof verifier) != 0)
		err = EACCES;
	OPENSSL_cleanse(verifier, sizeof verifier);
	if (err != 0)
		OPENSSL_cleanse(key, KV_KEY_LEN);
	return err;
}
