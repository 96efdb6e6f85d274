#include "kvstore.h"
#include "parked.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fail.h>
#include <textescape.h>

#include "record.h"
#include "store.h"

std::string quoted(const std::string &s)
{
	std::string q = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			q += '\\';
			q += (char)c;
		} else if (c >= 0x20 && c < 0x7f) {
			q += (char)c;
		} else {
			// Bytes past ASCII too: a listing shows one byte per escape.
			char esc[TEXTESCAPE_BYTE_LEN];
			escapeControlByte(c, esc);
			q.append(esc, sizeof esc);
		}
	}
	return q + "\"";
}

static sqlite3 *db = nullptr;
static heldSecrets secrets;

heldSecrets &held()
{
	return secrets;
}

static void cleanUp()
{
	if (db != nullptr) {
		if (!sqlite3_get_autocommit(db))
			sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
		kvStoreClose(db);
		db = nullptr;
	}
	for (nvlist_t *l : secrets.keys)
		nvlist_free(l);
	secrets.keys.clear();
	for (const parkedList &p : secrets.parked)
		OPENSSL_secure_clear_free(p.buf, p.len);
	secrets.parked.clear();
	for (nvlist_t *l : secrets.opened)
		nvlist_free(l);
	secrets.opened.clear();
	EVP_PKEY_free(secrets.pkey);
	secrets.pkey = nullptr;
	X509_free(secrets.certificate);
	secrets.certificate = nullptr;
	OPENSSL_cleanse(&secrets.inputLine[0], secrets.inputLine.size());
	OPENSSL_cleanse(secrets.inputChunk.data(), secrets.inputChunk.size());
	OPENSSL_cleanse(secrets.filePassword, sizeof secrets.filePassword);
	secrets.haveFilePassword = false;
	OPENSSL_cleanse(secrets.password, sizeof secrets.password);
	OPENSSL_cleanse(secrets.repeated, sizeof secrets.repeated);
	OPENSSL_cleanse(secrets.recordKey, sizeof secrets.recordKey);
	OPENSSL_cleanse(secrets.newPassword, sizeof secrets.newPassword);
	OPENSSL_cleanse(secrets.newRecordKey, sizeof secrets.newRecordKey);
	// What the commands left of key parts in stack frames they have
	// returned from: a failure ends the run from deep inside them.
	wipeStackBelow();
}

static int failureStatus = 1;

void setFailureStatus(int status)
{
	failureStatus = status;
}

void startKvadm()
{
	failProgram("kvadm");
	failAtExit(cleanUp);
}

void fail()
{
	failLeave(failureStatus);
}

void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	failVExit(failureStatus, fmt, ap);
}

void openStore(const char *store, bool writable)
{
	const char *path = kvStorePath(store);
	const char *why = nullptr;
	int err = kvStoreOpen(path, writable ? 1 : 0, &db, &why);
	if (err == ENOENT)
		die("%s: no store there (kvadm init makes one)", path);
	if (err != 0)
		die("%s: %s", path, why);
}

void closeStore()
{
	kvStoreClose(db);
	db = nullptr;
}

void sqlDie(const char *what)
{
	// A copy, because SQLite may overwrite its error text on the next call on this connection.
	std::string msg = sqlite3_errmsg(db);
	die("%s: %s", what, msg.c_str());
}

// The caller owns the statement and finalizes it. It needs no check for failure, as sqlDie() does
// not return.
sqlite3_stmt *prepare(const char *sql)
{
	sqlite3_stmt *st = nullptr;
	if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
		sqlDie("cannot read the store");
	return st;
}

void exec(const char *sql, const char *what)
{
	if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
		sqlDie(what);
}

void commit()
{
	exec("COMMIT");
}

long long insertedId()
{
	long long id = sqlite3_last_insert_rowid(db);
	// With a 32-bit int, 2147483647 still passes and 2147483648 dies. The row is already in by
	// then, so it takes the rollback of an open transaction to remove it.
	if (id < 0 || id > INT_MAX)
		die("no more ids in this store");
	return id;
}

// B is bound only when the SQL has a second parameter and is ignored otherwise. The statement is
// stepped once and must return no rows; one that matches nothing gives 0.
int changeRows(const char *sql, long long a, long long b)
{
	sqlite3_stmt *st = prepare(sql);
	sqlite3_bind_int64(st, 1, a);
	if (sqlite3_bind_parameter_count(st) >= 2)
		sqlite3_bind_int64(st, 2, b);
	if (sqlite3_step(st) != SQLITE_DONE)
		sqlDie("cannot change the store");
	sqlite3_finalize(st);
	return sqlite3_changes(db);
}

long long countRows(const char *sql, long long arg)
{
	sqlite3_stmt *st = prepare(sql);
	sqlite3_bind_int64(st, 1, arg);
	// The SQL must yield a row even when nothing matches, as SELECT count(*) does; a plain SELECT
	// without a match would die here.
	if (sqlite3_step(st) != SQLITE_ROW)
		sqlDie("cannot read the store");
	long long n = sqlite3_column_int64(st, 0);
	sqlite3_finalize(st);
	return n;
}

// NULL becomes an empty string. The length comes from SQLite, not from a terminator, so a zero
// byte inside the text is kept.
static std::string columnText(sqlite3_stmt *st, int col)
{
	const unsigned char *t = sqlite3_column_text(st, col);
	return t ? std::string(reinterpret_cast<const char *>(t), (size_t)sqlite3_column_bytes(st, col)) : "";
}

static std::vector<realmRow> realms(const std::string *label)
{
	sqlite3_stmt *st = prepare(label ? "SELECT id, label, is_default FROM realms WHERE label = ?1 ORDER BY id LIMIT 1"
	                                 : "SELECT id, label, is_default FROM realms ORDER BY id");
	if (label)
		sqlite3_bind_text(st, 1, label->data(), (int)label->size(), SQLITE_TRANSIENT);
	std::vector<realmRow> out;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back({sqlite3_column_int64(st, 0), columnText(st, 1), sqlite3_column_int(st, 2) != 0});
	// The loop also ends on an error, so without this test a listing cut short would pass for a
	// complete one.
	if (rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	return out;
}

std::vector<realmRow> allRealms()
{
	return realms(nullptr);
}

bool findRealm(const std::string &label, realmRow *out)
{
	std::vector<realmRow> r = realms(&label);
	if (r.empty())
		return false;
	*out = r[0];
	return true;
}

realmRow needRealm(const char *label)
{
	realmRow r;
	if (!findRealm(label, &r))
		die("no realm %s", quoted(label).c_str());
	return r;
}

std::vector<userRow> allUsers(long long realm)
{
	sqlite3_stmt *st = prepare("SELECT id, name FROM users WHERE realm = ?1 ORDER BY id");
	sqlite3_bind_int64(st, 1, realm);
	std::vector<userRow> out;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back({sqlite3_column_int64(st, 0), columnText(st, 1)});
	if (rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	return out;
}

bool findUser(const realmRow &r, const char *name, kvUser *out, bool damagedOk)
{
	int err = kvUserFind(db, r.id, name, out);
	if (err == ENOENT)
		return false;
	if (err == EBADMSG && !damagedOk)
		die("user %s in %s: damaged record", quoted(name).c_str(), realmName(r).c_str());
	// A damaged row gets this far only with DAMAGEDOK, and counts as found.
	if (err != 0 && err != EBADMSG)
		sqlDie("cannot read the store");
	return true;
}

kvUser needUser(const realmRow &r, const char *name, bool damagedOk)
{
	kvUser u;
	if (!findUser(r, name, &u, damagedOk))
		die("no user %s in %s", quoted(name).c_str(), realmName(r).c_str());
	return u;
}

std::string realmName(const realmRow &r)
{
	return "realm " + std::to_string(r.id) + " " + quoted(r.label);
}

void storeRecord(sqlite3_stmt *upd, const unsigned char *key, long long id, long long owner,
    nvlist_t *l, const char *what, const std::vector<unsigned char> *oldAttrs)
{
	kvBuf attrs, sealed;
	int err = oldAttrs != nullptr ? kvRecordMake(key, id, owner, l, &attrs, &sealed, oldAttrs->data(), oldAttrs->size())
	                              : kvRecordMake(key, id, owner, l, &attrs, &sealed);
	if (err != 0)
		die("%s: %s", what, strerror(err));
	sqlite3_bind_blob(upd, 1, attrs.p, (int)attrs.n, SQLITE_STATIC);
	sqlite3_bind_blob(upd, 2, sealed.p, (int)sealed.n, SQLITE_STATIC);
	sqlite3_bind_int64(upd, 3, id);
	int rc = sqlite3_step(upd);
	sqlite3_reset(upd);
	sqlite3_clear_bindings(upd);
	kvBufFree(&attrs);
	kvBufFree(&sealed);
	if (rc != SQLITE_DONE)
		sqlDie(what);
}
