// The store's connection: opened once its file passed the checks
// (storetrust.h), its journal recovered, its format checked.
#include "store.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "storetrust.h"

const char kvStoreFormat[] = "1";

int kvSqlErrno(int rc)
{
	switch (rc & 0xff) {
	case SQLITE_OK:
		return 0;
	case SQLITE_NOMEM:
		return ENOMEM;
	case SQLITE_CORRUPT:
	case SQLITE_NOTADB:
		return EBADMSG;
	case SQLITE_BUSY:
	case SQLITE_LOCKED:
		return EBUSY;
	case SQLITE_PERM:
	case SQLITE_READONLY:
		return EACCES;
	default:
		return EIO;
	}
}

void kvStoreClose(sqlite3 *db)
{
	sqlite3_close_v2(db);
}

static int checkFormat(sqlite3 *db, const char **why)
{
	sqlite3_stmt *st = nullptr;
	int rc = sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE name = 'format'", -1, &st, nullptr);
	int err = 0;
	if (rc == SQLITE_OK)
		rc = sqlite3_step(st);
	if (rc == SQLITE_ROW) {
		const unsigned char *v = sqlite3_column_text(st, 0);
		if (v == nullptr || strcmp(reinterpret_cast<const char *>(v), kvStoreFormat) != 0) {
			*why = "store of an unknown format";
			err = EBADMSG;
		}
	} else if (rc == SQLITE_DONE || (rc & 0xff) == SQLITE_ERROR || (rc & 0xff) == SQLITE_NOTADB ||
	           (rc & 0xff) == SQLITE_CORRUPT) {
		*why = "not a key store";
		err = EBADMSG;
	} else {
		*why = sqlite3_errstr(rc);
		err = kvSqlErrno(rc);
	}
	sqlite3_finalize(st);
	return err;
}

static int probe(sqlite3 *db)
{
	sqlite3_stmt *st = nullptr;
	int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_step(st);
	sqlite3_finalize(st);
	return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// A writer killed mid-transaction leaves a hot journal, which a read-only
// connection may not roll back. Rolling it back is no change of content
// (it puts back the last committed state), so we do it on a connection of
// our own and read on, when we may write the file; else the store stays
// unreadable until its owner opens it.
static int recoverJournal(const char *path)
{
	sqlite3 *db = nullptr;
	int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
	if (rc == SQLITE_OK) {
		sqlite3_busy_timeout(db, 5000);
		rc = probe(db);
	}
	sqlite3_close_v2(db);
	return rc;
}

static int openChecked(const char *path, int writable, sqlite3 **dbp, const char **why)
{
	struct stat st;
	int err = kvCheckStoreFile(path, &st, why);
	if (err != 0)
		return err;
	sqlite3 *db = nullptr;
	// No connection mutex: a connection belongs to one handle, and a
	// handle's walk position is no more fit to share between threads than
	// the connection is; the lock would only cost, on every call of a walk.
	int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
	    SQLITE_OPEN_NOMUTEX;
	int rc = sqlite3_open_v2(path, &db, flags, nullptr);
	// The file SQLite opened must be the one we checked.
	struct stat again;
	if (rc == SQLITE_OK && (stat(path, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
		*why = "store was replaced while it was opened";
		err = EIO;
	} else if (rc != SQLITE_OK) {
		*why = sqlite3_errstr(rc);
		err = kvSqlErrno(rc);
	}
	if (err == 0) {
		sqlite3_busy_timeout(db, 5000);
		sqlite3_extended_result_codes(db, 1);
	}
	*dbp = db;
	return err;
}

int kvStoreOpen(const char *path, int writable, sqlite3 **dbp, const char **why)
{
	*dbp = nullptr;
	*why = nullptr;
	sqlite3 *db = nullptr;
	int err = openChecked(path, writable, &db, why);
	if (err == 0 && !writable && probe(db) == SQLITE_READONLY_ROLLBACK) {
		sqlite3_close_v2(db);
		db = nullptr;
		if (recoverJournal(path) != SQLITE_OK) {
			*why = "store needs recovery by a user who may write it";
			return EIO;
		}
		err = openChecked(path, writable, &db, why);
	}
	if (err == 0) {
		const char *pragmas = writable ? "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;"
		                                 " PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;"
		                               : "PRAGMA query_only = ON; PRAGMA mmap_size = 268435456;";
		int rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
		if (rc != SQLITE_OK) {
			err = checkFormat(db, why); // a non-database fails here first
			if (err == 0) {
				*why = sqlite3_errstr(rc);
				err = kvSqlErrno(rc);
			}
		}
	}
	if (err == 0)
		err = checkFormat(db, why);
	if (err != 0) {
		sqlite3_close_v2(db);
		return err;
	}
	*dbp = db;
	return 0;
}
