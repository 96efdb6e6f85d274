// The provider interface: a read-only view of the store, and a login
// that yields the record key of one user.
#include <keyvault.h>

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include <openssl/crypto.h>

#include "kdf.h"
#include "record.h"
#include "store.h"
#include "users.h"

// A logged-in session reads one snapshot of the store: the login opens a
// read transaction and the logout ends it. The walk then takes no locks
// and reads no file header per key, and sees the keys as they were at the
// login, whatever a writer does meanwhile; a writer waits for the session
// to end (the busy timeout of store.cpp), so a session should be short.
//
// The walk's statement is kept positioned on the key it returned last:
// crypto_key_next_id steps it on, and crypto_key_retrieve of that key
// reads the record from the same row, with no second query.
struct kv_handle {
	sqlite3 *db;
	std::map<int, std::string> labels; // handed out by pointer until crypto_fini
	int bound;                         // realm id, -1 for none
	bool loggedIn;
	long long user;
	unsigned char recordKey[KV_KEY_LEN];
	kvOpener opener;      // the record key's cipher context, while logged in
	sqlite3_stmt *walk;   // id, attrs, sealed of the user's keys after ?2, in id order
	sqlite3_stmt *byId;   // attrs, sealed of one key of the user
	bool walkOnRow;       // walk holds the row of key walkId
	bool walkAtEnd;       // walk ran out after key walkId
	long long walkId;
};

// Handles alive now: a stale or made-up handle gets EINVAL, not a crash.
static std::mutex handlesLock;
static std::set<kv_handle *> handles;

static bool valid(kv_handle *h)
{
	std::lock_guard<std::mutex> g(handlesLock);
	return h != nullptr && handles.count(h) != 0;
}

// Runs a query that binds integer parameters and yields at most one
// integer: 0 with *out, ENOENT for no row, or an errno value.
static int queryInt(sqlite3 *db, const char *sql, long long a, long long b, long long *out)
{
	sqlite3_stmt *st = nullptr;
	int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
	if (rc == SQLITE_OK && sqlite3_bind_parameter_count(st) >= 1)
		rc = sqlite3_bind_int64(st, 1, a);
	if (rc == SQLITE_OK && sqlite3_bind_parameter_count(st) >= 2)
		rc = sqlite3_bind_int64(st, 2, b);
	int err;
	if (rc == SQLITE_OK)
		rc = sqlite3_step(st);
	if (rc == SQLITE_ROW) {
		*out = sqlite3_column_int64(st, 0);
		err = 0;
	} else if (rc == SQLITE_DONE) {
		err = ENOENT;
	} else {
		err = kvSqlErrno(rc);
	}
	sqlite3_finalize(st);
	return err;
}

// The next id after *idp from a query ordered by id.
static int nextId(sqlite3 *db, const char *sql, long long scope, int *idp)
{
	if (idp == nullptr || *idp < -1)
		return EINVAL;
	long long id;
	int err = queryInt(db, sql, *idp, scope, &id);
	if (err != 0)
		return err;
	if (id < 0 || id > INT_MAX)
		return EBADMSG;
	*idp = (int)id;
	return 0;
}

extern "C" int crypto_init(crypto_handle_t *hp)
{
	if (hp == nullptr)
		return EINVAL;
	sqlite3 *db = nullptr;
	const char *why = nullptr;
	int err = kvStoreOpen(kvStorePath(nullptr), 0, &db, &why);
	if (err != 0)
		return err;
	kv_handle *h = new (std::nothrow) kv_handle;
	if (h == nullptr) {
		kvStoreClose(db);
		return ENOMEM;
	}
	h->db = db;
	h->bound = -1;
	h->loggedIn = false;
	h->user = -1;
	memset(h->recordKey, 0, sizeof h->recordKey);
	memset(&h->opener, 0, sizeof h->opener);
	h->walk = h->byId = nullptr;
	h->walkOnRow = h->walkAtEnd = false;
	h->walkId = -1;
	try {
		std::lock_guard<std::mutex> g(handlesLock);
		handles.insert(h);
	} catch (const std::bad_alloc &) {
		kvStoreClose(db);
		delete h;
		return ENOMEM;
	}
	*hp = h;
	return 0;
}

extern "C" int crypto_realm_next_id(crypto_handle_t h, int *idp)
{
	if (!valid(h))
		return EINVAL;
	return nextId(h->db, "SELECT id FROM realms WHERE id > ?1 ORDER BY id LIMIT 1", 0, idp);
}

extern "C" int crypto_realm_label(crypto_handle_t h, int id, char **labelp)
{
	if (!valid(h) || labelp == nullptr || id < 0)
		return EINVAL;
	auto it = h->labels.find(id);
	if (it == h->labels.end()) {
		sqlite3_stmt *st = nullptr;
		int rc = sqlite3_prepare_v2(h->db, "SELECT label FROM realms WHERE id = ?1", -1, &st, nullptr);
		if (rc == SQLITE_OK)
			rc = sqlite3_bind_int(st, 1, id);
		if (rc == SQLITE_OK)
			rc = sqlite3_step(st);
		int err = 0;
		if (rc == SQLITE_ROW) {
			const unsigned char *text = sqlite3_column_text(st, 0);
			try {
				it = h->labels.emplace(id, text ? reinterpret_cast<const char *>(text) : "").first;
			} catch (const std::bad_alloc &) {
				err = ENOMEM;
			}
		} else {
			err = rc == SQLITE_DONE ? ENOENT : kvSqlErrno(rc);
		}
		sqlite3_finalize(st);
		if (err != 0)
			return err;
	}
	*labelp = const_cast<char *>(it->second.c_str());
	return 0;
}

extern "C" int crypto_bind_realm(crypto_handle_t h, int id)
{
	if (!valid(h) || h->loggedIn || id < 0)
		return EINVAL;
	long long found;
	int err = queryInt(h->db, "SELECT id FROM realms WHERE id = ?1", id, 0, &found);
	if (err != 0)
		return err;
	h->bound = id;
	return 0;
}

// Ends the session's read transaction, and with it the walk's position.
static void endSession(kv_handle *h)
{
	if (h->walk != nullptr)
		sqlite3_reset(h->walk);
	if (h->byId != nullptr)
		sqlite3_reset(h->byId);
	h->walkOnRow = h->walkAtEnd = false;
	h->walkId = -1;
	if (!sqlite3_get_autocommit(h->db))
		sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

static int prepareKept(sqlite3 *db, const char *sql, sqlite3_stmt **st)
{
	if (*st != nullptr)
		return 0;
	int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr);
	return rc == SQLITE_OK ? 0 : kvSqlErrno(rc);
}

// The lookups and the derivation of a login, inside the session's
// transaction.
static int checkLogin(kv_handle *h, const char *user, const char *password)
{
	long long realm = h->bound;
	int err = 0;
	if (realm < 0) {
		err = queryInt(h->db, "SELECT id FROM realms WHERE is_default = 1 ORDER BY id LIMIT 1", 0, 0,
		    &realm);
		if (err == ENOENT)
			return EACCES;
		if (err != 0)
			return err;
	}
	kvUser u;
	err = kvUserFind(h->db, realm, user, &u);
	bool known = err == 0;
	if (err == ENOENT) {
		// An unknown name costs a derivation too, at parameters that a real
		// user of this store has, so that its answer comes no sooner than
		// that of a wrong password. A row whose parameters are out of
		// bounds lends none: the default stands in.
		if (kvUserFind(h->db, 0, nullptr, &u) != 0)
			kvKdfDefault(&u.kdf);
		memset(u.salt, 0, sizeof u.salt);
		memset(u.verifier, 0, sizeof u.verifier);
		err = 0;
	}
	if (err != 0)
		return err;
	unsigned char key[KV_KEY_LEN];
	err = kvUserUnlock(&u, password, strlen(password), key);
	if (err == EINVAL)
		err = EACCES; // a password of absurd length matches nothing
	if (err == 0 && known)
		err = kvOpenerInit(&h->opener, key);
	else if (err == 0)
		err = EACCES;
	if (err == 0) {
		memcpy(h->recordKey, key, sizeof key);
		h->user = u.id;
	}
	OPENSSL_cleanse(key, sizeof key);
	return err;
}

extern "C" int crypto_login(crypto_handle_t h, const char *user, const char *password)
{
	if (!valid(h) || user == nullptr || password == nullptr || h->loggedIn)
		return EINVAL;
	int rc = sqlite3_exec(h->db, "BEGIN", nullptr, nullptr, nullptr);
	int err = rc == SQLITE_OK ? 0 : kvSqlErrno(rc);
	if (err == 0)
		err = checkLogin(h, user, password);
	if (err == 0)
		err = prepareKept(h->db,
		    "SELECT id, attrs, sealed FROM keys WHERE user = ?1 AND id > ?2 ORDER BY id", &h->walk);
	if (err == 0)
		err = prepareKept(h->db, "SELECT attrs, sealed FROM keys WHERE id = ?1 AND user = ?2", &h->byId);
	if (err != 0) {
		kvOpenerFree(&h->opener);
		OPENSSL_cleanse(h->recordKey, sizeof h->recordKey);
		h->user = -1;
		endSession(h);
		return err;
	}
	h->loggedIn = true;
	return 0;
}

extern "C" int crypto_key_next_id(crypto_handle_t h, int *idp)
{
	if (!valid(h))
		return EINVAL;
	if (!h->loggedIn)
		return EACCES;
	if (idp == nullptr || *idp < -1)
		return EINVAL;
	bool goesOn = (h->walkOnRow || h->walkAtEnd) && *idp == h->walkId;
	if (goesOn && h->walkAtEnd)
		return ENOENT;
	if (!goesOn) {
		sqlite3_reset(h->walk);
		h->walkOnRow = h->walkAtEnd = false;
		int rc = sqlite3_bind_int64(h->walk, 1, h->user);
		if (rc == SQLITE_OK)
			rc = sqlite3_bind_int64(h->walk, 2, *idp);
		if (rc != SQLITE_OK)
			return kvSqlErrno(rc);
	}
	int rc = sqlite3_step(h->walk);
	if (rc == SQLITE_DONE) {
		h->walkOnRow = false;
		h->walkAtEnd = true;
		h->walkId = *idp;
		return ENOENT;
	}
	h->walkOnRow = h->walkAtEnd = false;
	if (rc != SQLITE_ROW)
		return kvSqlErrno(rc);
	long long id = sqlite3_column_int64(h->walk, 0);
	if (id < 0 || id > INT_MAX || id <= *idp)
		return EBADMSG;
	h->walkOnRow = true;
	h->walkId = id;
	*idp = (int)id;
	return 0;
}

extern "C" int crypto_key_retrieve(crypto_handle_t h, int id, nvlist_t **nvlp)
{
	if (!valid(h) || nvlp == nullptr)
		return EINVAL;
	*nvlp = nullptr;
	if (!h->loggedIn)
		return EACCES;
	if (id < 0)
		return ENOENT;
	// The row the walk stands on: the record came with its id.
	sqlite3_stmt *st = h->walk;
	int first = 1;
	if (!h->walkOnRow || h->walkId != id) {
		st = h->byId;
		first = 0;
		sqlite3_reset(st);
		int rc = sqlite3_bind_int(st, 1, id);
		if (rc == SQLITE_OK)
			rc = sqlite3_bind_int64(st, 2, h->user);
		if (rc == SQLITE_OK)
			rc = sqlite3_step(st);
		if (rc != SQLITE_ROW) {
			sqlite3_reset(st);
			return rc == SQLITE_DONE ? ENOENT : kvSqlErrno(rc);
		}
	}
	int err = kvRecordOpenWith(&h->opener, id, h->user, sqlite3_column_blob(st, first),
	    (size_t)sqlite3_column_bytes(st, first), sqlite3_column_blob(st, first + 1),
	    (size_t)sqlite3_column_bytes(st, first + 1), nvlp);
	if (st == h->byId)
		sqlite3_reset(st);
	return err;
}

extern "C" int crypto_logout(crypto_handle_t h)
{
	if (!valid(h) || !h->loggedIn)
		return EINVAL;
	endSession(h);
	kvOpenerFree(&h->opener);
	OPENSSL_cleanse(h->recordKey, sizeof h->recordKey);
	h->loggedIn = false;
	h->user = -1;
	return 0;
}

extern "C" int crypto_fini(crypto_handle_t h)
{
	{
		std::lock_guard<std::mutex> g(handlesLock);
		if (h == nullptr || handles.erase(h) == 0)
			return EINVAL;
	}
	endSession(h);
	kvOpenerFree(&h->opener);
	OPENSSL_cleanse(h->recordKey, sizeof h->recordKey);
	sqlite3_finalize(h->walk);
	sqlite3_finalize(h->byId);
	kvStoreClose(h->db);
	delete h;
	return 0;
}

// The attribute rule, for callers of the library that mask a listing of
// their own: keyattr's names.
extern "C" const char *const kv_public_attrs[] = {KV_PUBLIC_ATTR_NAMES, nullptr};
