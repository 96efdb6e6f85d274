// A new store: its folders made, checked as every open checks them, and
// the file built under a temporary name and linked into place whole.
#include "store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "storepath.h"
#include "storetrust.h"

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
	std::string p(path), dir, base;
	kvSplitStorePath(path, &dir, &base);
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
	err = kvCheckStoreFolder(dirfd, geteuid(), why);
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
		std::string meta = std::string("INSERT INTO meta VALUES ('format', '") + kvStoreFormat + "');";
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
