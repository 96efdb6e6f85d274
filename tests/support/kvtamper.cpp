// kvtamper [--attrs] STORE KEYID
// kvtamper --copy STORE FROM TO
// kvtamper --kdf STORE USER SPEC
// kvtamper --hot-journal STORE
// Flips one bit of a key record, as damage or an attacker would: of the
// sealed part (the default) or of the public attributes; or pastes the
// record of key FROM over key TO. A retrieval of the key changed must
// then fail with EBADMSG. --kdf writes SPEC as the derivation of every
// user named USER, as a hostile row would. --hot-journal dies in the
// middle of a transaction that empties the store, after the changed pages
// reached the file: the journal left beside it puts the store back as it
// was when it is played back. For tests only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

static int copyRecord(const char *store, long long from, long long to)
{
	sqlite3 *db = nullptr;
	sqlite3_stmt *st = nullptr;
	int rc = sqlite3_open_v2(store, &db, SQLITE_OPEN_READWRITE, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_prepare_v2(db,
		    "UPDATE keys SET attrs = (SELECT attrs FROM keys WHERE id = ?1),"
		    " sealed = (SELECT sealed FROM keys WHERE id = ?1) WHERE id = ?2"
		    " AND EXISTS (SELECT 1 FROM keys WHERE id = ?1)",
		    -1, &st, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_bind_int64(st, 1, from);
	if (rc == SQLITE_OK)
		rc = sqlite3_bind_int64(st, 2, to);
	if (rc == SQLITE_OK)
		rc = sqlite3_step(st);
	if (rc != SQLITE_DONE || sqlite3_changes(db) != 1) {
		fprintf(stderr, "kvtamper: %s\n", rc != SQLITE_DONE ? sqlite3_errmsg(db) : "no such keys");
		return 1;
	}
	sqlite3_finalize(st);
	sqlite3_close(db);
	printf("copied key %lld over key %lld\n", from, to);
	return 0;
}

static int setKdf(const char *store, const char *user, const char *spec)
{
	sqlite3 *db = nullptr;
	sqlite3_stmt *st = nullptr;
	int rc = sqlite3_open_v2(store, &db, SQLITE_OPEN_READWRITE, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_prepare_v2(db, "UPDATE users SET kdf = ?2 WHERE name = ?1", -1, &st, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC);
	if (rc == SQLITE_OK)
		rc = sqlite3_bind_text(st, 2, spec, -1, SQLITE_STATIC);
	if (rc == SQLITE_OK)
		rc = sqlite3_step(st);
	if (rc != SQLITE_DONE || sqlite3_changes(db) == 0) {
		fprintf(stderr, "kvtamper: %s\n", rc != SQLITE_DONE ? sqlite3_errmsg(db) : "no such user");
		return 1;
	}
	sqlite3_finalize(st);
	sqlite3_close(db);
	return 0;
}

static int leaveHotJournal(const char *store)
{
	sqlite3 *db = nullptr;
	int rc = sqlite3_open_v2(store, &db, SQLITE_OPEN_READWRITE, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_exec(db,
		    "PRAGMA journal_mode = DELETE; BEGIN IMMEDIATE;"
		    " DELETE FROM keys; DELETE FROM users; DELETE FROM realms;",
		    nullptr, nullptr, nullptr);
	// Writes the changed pages into the file, the journal synced first.
	if (rc == SQLITE_OK)
		rc = sqlite3_db_cacheflush(db);
	if (rc != SQLITE_OK) {
		fprintf(stderr, "kvtamper: %s\n", sqlite3_errmsg(db));
		return 1;
	}
	fflush(stdout);
	_exit(0); // no rollback, no commit: as if killed
}

int main(int argc, char **argv)
{
	int i = 1;
	if (argc == 5 && strcmp(argv[1], "--kdf") == 0)
		return setKdf(argv[2], argv[3], argv[4]);
	if (argc == 3 && strcmp(argv[1], "--hot-journal") == 0)
		return leaveHotJournal(argv[2]);
	if (argc == 5 && strcmp(argv[1], "--copy") == 0)
		return copyRecord(argv[2], atoll(argv[3]), atoll(argv[4]));
	const char *column = "sealed";
	if (i < argc && strcmp(argv[i], "--attrs") == 0) {
		column = "attrs";
		i++;
	}
	if (argc - i != 2) {
		fprintf(stderr, "usage: kvtamper [--attrs] STORE KEYID | --copy STORE FROM TO |"
		                " --kdf STORE USER SPEC | --hot-journal STORE\n");
		return 1;
	}
	sqlite3 *db = nullptr;
	if (sqlite3_open_v2(argv[i], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
		fprintf(stderr, "kvtamper: %s: %s\n", argv[i], sqlite3_errmsg(db));
		return 1;
	}
	long long id = atoll(argv[i + 1]);
	std::string get = std::string("SELECT ") + column + " FROM keys WHERE id = ?1";
	std::string put = std::string("UPDATE keys SET ") + column + " = ?2 WHERE id = ?1";
	sqlite3_stmt *st = nullptr;
	std::string blob;
	bool found = false;
	int rc = sqlite3_prepare_v2(db, get.c_str(), -1, &st, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_bind_int64(st, 1, id);
	if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
		found = true;
		blob.assign(static_cast<const char *>(sqlite3_column_blob(st, 0)), (size_t)sqlite3_column_bytes(st, 0));
		rc = SQLITE_DONE;
	}
	sqlite3_finalize(st);
	if (rc == SQLITE_DONE && !found) {
		fprintf(stderr, "kvtamper: no key %lld\n", id);
		return 1;
	}
	// The middle byte: inside the ciphertext, or inside a pair of the
	// public view.
	if (rc == SQLITE_DONE && !blob.empty()) {
		blob[blob.size() / 2] ^= 1;
		rc = sqlite3_prepare_v2(db, put.c_str(), -1, &st, nullptr);
		if (rc == SQLITE_OK)
			rc = sqlite3_bind_int64(st, 1, id);
		if (rc == SQLITE_OK)
			rc = sqlite3_bind_blob(st, 2, blob.data(), (int)blob.size(), SQLITE_STATIC);
		if (rc == SQLITE_OK)
			rc = sqlite3_step(st);
	}
	if (rc != SQLITE_DONE) {
		fprintf(stderr, "kvtamper: %s\n", sqlite3_errmsg(db));
		return 1;
	}
	sqlite3_finalize(st);
	sqlite3_close(db);
	printf("tampered with key %s\n", argv[i + 1]);
	return 0;
}
