#include "store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <filetrust.h>
#include <keyvault.h>

static const char formatVersion[] = "1";

// Ids come from AUTOINCREMENT so that a deleted realm, user or key never
// lends its id to a newcomer: ids stay stable, and a sealed record bound
// to an id cannot be replayed onto a later one.
static const char schemaSql[] =
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE realms("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " label TEXT NOT NULL,"
    " is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)));"
    "CREATE UNIQUE INDEX realms_default ON realms(is_default) WHERE is_default = 1;"
    // A label names one realm. The index is no part of the format: a store
    // without it opens all the same, and kvadm refuses a label in use on
    // every store.
    "CREATE UNIQUE INDEX realms_label ON realms(label);"
    "CREATE TABLE users("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " realm INTEGER NOT NULL REFERENCES realms(id),"
    " name TEXT NOT NULL,"
    " kdf TEXT NOT NULL,"
    " salt BLOB NOT NULL,"
    " verifier BLOB NOT NULL,"
    " UNIQUE (realm, name));"
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user INTEGER NOT NULL REFERENCES users(id),"
    " attrs BLOB NOT NULL,"
    " sealed BLOB NOT NULL);"
    "CREATE INDEX keys_by_user ON keys(user, id);";

const char *kvStorePath(const char *given)
{
	if (given != nullptr)
		return given;
	const char *env = getenv("KEYVAULT_STORE");
	if (env != nullptr && *env != '\0')
		return env;
	return KEYVAULT_DEFAULT_STORE;
}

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

// The store file as opened (ST): a regular file that only the caller and
// root can write.
static int checkOwnership(const struct stat *st, const char **why)
{
	switch (filetrust_status(st, geteuid(), 0)) {
	case FILETRUST_OK:
		return 0;
	case FILETRUST_KIND:
		*why = "not a regular file";
		return EBADMSG;
	default:
		*why = "store is writable by other users";
		return EACCES;
	}
}

// The folder part and the name part of PATH.
static void splitPath(const char *path, std::string *dir, std::string *base)
{
	const char *slash = strrchr(path, '/');
	if (slash == nullptr) {
		*dir = ".";
		*base = path;
	} else {
		*dir = slash == path ? std::string("/") : std::string(path, (size_t)(slash - path));
		*base = slash + 1;
	}
}

// Whoever may write a folder may put files into it: a journal that the
// next opener plays back into the store, or a store of their own under
// its name. So the store's folder must be writable by its owner (OWNER)
// and root alone. Each folder above it must be as well, or have the
// sticky bit (as /tmp has), which keeps others from renaming what they
// do not own; else the store's folder itself could be swapped. The
// folders are those the path reaches now, followed up by "..".
static int checkFolders(int dirfd, uid_t owner, const char **why)
{
	switch (filetrust_folder(dirfd, owner)) {
	case FILETRUST_OK:
		return 0;
	case FILETRUST_FOREIGN:
		*why = "store folder belongs to another user";
		return EACCES;
	case FILETRUST_WRITABLE:
		*why = "store folder is writable by other users";
		return EACCES;
	case FILETRUST_ABOVE:
		*why = "a folder above the store is writable by other users";
		return EACCES;
	case FILETRUST_KIND:
		*why = strerror(ENOTDIR);
		return ENOTDIR;
	default: {
		int err = errno;
		*why = strerror(err);
		return err;
	}
	}
}

// A journal left beside the store is played back into it by the next
// connection that may write: only one that the store's owner made counts,
// and that no one else may write. (SQLite gives a journal that root makes
// to the store's owner, with the store's mode.)
static int checkJournal(int dirfd, const std::string &base, uid_t owner, const char **why)
{
	std::string name = base + "-journal";
	switch (filetrust_file_as(dirfd, name.c_str(), owner, FILETRUST_USER_ONLY)) {
	case FILETRUST_OK:
	case FILETRUST_ABSENT:
		return 0;
	case FILETRUST_ERROR: {
		int err = errno;
		*why = strerror(err);
		return err;
	}
	default:
		*why = "journal beside the store is not its owner's";
		return EACCES;
	}
}

// The store file at PATH, checked before SQLite touches it: a regular
// file (looked at before it is opened, and opened without blocking, so
// that a FIFO or a device is refused rather than waited on), that only
// its owner or root can write, in folders that only they can write, with
// no journal of anybody else beside it. 0 with *ST, or an errno value.
static int checkStoreFile(const char *path, struct stat *st, const char **why)
{
	std::string dir, base;
	splitPath(path, &dir, &base);
	if (base.empty()) {
		*why = "not a regular file";
		return EBADMSG;
	}
	// O_PATH: a folder that we may search but not list is fine.
	int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dirfd < 0) {
		int e = errno;
		*why = strerror(e);
		return e;
	}
	int err = 0;
	if (fstatat(dirfd, base.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
		err = errno;
		*why = strerror(err);
	} else if (S_ISLNK(st->st_mode)) {
		err = ELOOP; // as an open that does not follow it says
		*why = strerror(err);
	} else if (!S_ISREG(st->st_mode)) {
		*why = "not a regular file";
		err = EBADMSG;
	}
	int fd = -1;
	if (err == 0) {
		fd = openat(dirfd, base.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
		struct stat opened;
		if (fd < 0 || fstat(fd, &opened) != 0) {
			err = errno;
			*why = strerror(err);
		} else if (opened.st_dev != st->st_dev || opened.st_ino != st->st_ino) {
			*why = "store was replaced while it was opened";
			err = EIO;
		} else {
			*st = opened;
		}
	}
	if (err == 0)
		err = checkOwnership(st, why);
	if (err == 0)
		err = checkFolders(dirfd, st->st_uid, why);
	if (err == 0)
		err = checkJournal(dirfd, base, st->st_uid, why);
	if (fd >= 0)
		close(fd);
	close(dirfd);
	return err;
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
		if (v == nullptr || strcmp(reinterpret_cast<const char *>(v), formatVersion) != 0) {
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
	int err = checkStoreFile(path, &st, why);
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

// mkdir -p, each new directory 0700.
static int makeParents(const std::string &dir)
{
	if (dir.empty())
		return 0;
	struct stat st;
	if (stat(dir.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
	size_t slash = dir.find_last_of('/');
	if (slash != std::string::npos && slash > 0) {
		int e = makeParents(dir.substr(0, slash));
		if (e != 0)
			return e;
	}
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
		return errno;
	return 0;
}

int kvStoreCreate(const char *path, const char **why)
{
	std::string p(path);
	size_t slash = p.find_last_of('/');
	std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
	int err = makeParents(dir);
	if (err != 0) {
		*why = strerror(err);
		return err;
	}
	// A store made where others can write would be refused at every open.
	int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dirfd < 0) {
		err = errno;
		*why = strerror(err);
		return err;
	}
	err = checkFolders(dirfd, geteuid(), why);
	close(dirfd);
	if (err != 0)
		return err;
	struct stat st;
	if (lstat(path, &st) == 0) {
		*why = "a store exists already";
		return EEXIST;
	}
	// Built under a temporary name and linked into place, so that the
	// store appears whole or not at all, and never over an existing one.
	std::string tmp = p + ".new-XXXXXX";
	int fd = mkstemp(&tmp[0]);
	if (fd < 0) {
		err = errno;
		*why = strerror(err);
		return err;
	}
	fchmod(fd, 0600);
	close(fd);
	sqlite3 *db = nullptr;
	int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_exec(db,
		    "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; BEGIN IMMEDIATE;", nullptr,
		    nullptr, nullptr);
	if (rc == SQLITE_OK)
		rc = sqlite3_exec(db, schemaSql, nullptr, nullptr, nullptr);
	if (rc == SQLITE_OK) {
		std::string meta = std::string("INSERT INTO meta VALUES ('format', '") + formatVersion + "');";
		rc = sqlite3_exec(db, meta.c_str(), nullptr, nullptr, nullptr);
	}
	if (rc == SQLITE_OK)
		rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
	if (rc != SQLITE_OK) {
		*why = sqlite3_errstr(rc);
		err = kvSqlErrno(rc);
	}
	sqlite3_close_v2(db);
	if (err == 0 && link(tmp.c_str(), path) != 0) {
		err = errno;
		*why = err == EEXIST ? "a store exists already" : strerror(err);
	}
	unlink(tmp.c_str());
	if (err == 0) {
		int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dfd >= 0) {
			fsync(dfd);
			close(dfd);
		}
	}
	return err;
}
