// The commands that change the store. Each change is one transaction:
// everything is checked and prepared first, and a failure rolls back, so
// a failed command leaves the store as it was.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <keyvault.h>

#include "kvadm.h"
#include "record.h"
#include "store.h"

// What a command holds, for fail() to let go of.
static sqlite3 *openDb = nullptr;
static std::vector<nvlist_t *> *pendingLists = nullptr;

void fail()
{
	if (openDb != nullptr) {
		if (!sqlite3_get_autocommit(openDb))
			sqlite3_exec(openDb, "ROLLBACK", nullptr, nullptr, nullptr);
		kvStoreClose(openDb);
		openDb = nullptr;
	}
	if (pendingLists != nullptr) {
		for (nvlist_t *&l : *pendingLists) {
			nvlist_free(l);
			l = nullptr;
		}
		pendingLists = nullptr;
	}
	exit(1);
}

static void closeStore(sqlite3 *db)
{
	kvStoreClose(db);
	openDb = nullptr;
}

sqlite3 *openStore(const char *store, bool writable)
{
	const char *path = kvStorePath(store);
	sqlite3 *db = nullptr;
	const char *why = nullptr;
	int err = kvStoreOpen(path, writable ? 1 : 0, &db, &why);
	if (err == ENOENT)
		die("%s: no store there (kvadm init makes one)", path);
	if (err != 0)
		die("%s: %s", path, why);
	openDb = db;
	return db;
}

void sqlDie(sqlite3 *db, const char *what)
{
	std::string msg = sqlite3_errmsg(db);
	if (!sqlite3_get_autocommit(db))
		sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
	die("%s: %s", what, msg.c_str());
}

static sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
	sqlite3_stmt *st = nullptr;
	if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
		sqlDie(db, "cannot read the store");
	return st;
}

static void exec(sqlite3 *db, const char *sql)
{
	if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
		sqlDie(db, "cannot change the store");
}

static std::string columnText(sqlite3_stmt *st, int col)
{
	const unsigned char *t = sqlite3_column_text(st, col);
	return t ? std::string(reinterpret_cast<const char *>(t), (size_t)sqlite3_column_bytes(st, col)) : "";
}

static std::vector<unsigned char> columnBlob(sqlite3_stmt *st, int col)
{
	const unsigned char *b = static_cast<const unsigned char *>(sqlite3_column_blob(st, col));
	return b ? std::vector<unsigned char>(b, b + sqlite3_column_bytes(st, col)) : std::vector<unsigned char>();
}

static std::vector<realmRow> realms(sqlite3 *db, const std::string *label)
{
	sqlite3_stmt *st = prepare(db, label ? "SELECT id, label, is_default FROM realms WHERE label = ?1 ORDER BY id LIMIT 1"
	                                     : "SELECT id, label, is_default FROM realms ORDER BY id");
	if (label)
		sqlite3_bind_text(st, 1, label->data(), (int)label->size(), SQLITE_TRANSIENT);
	std::vector<realmRow> out;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back({sqlite3_column_int64(st, 0), columnText(st, 1), sqlite3_column_int(st, 2) != 0});
	if (rc != SQLITE_DONE)
		sqlDie(db, "cannot read the store");
	sqlite3_finalize(st);
	return out;
}

std::vector<realmRow> allRealms(sqlite3 *db)
{
	return realms(db, nullptr);
}

bool findRealm(sqlite3 *db, const std::string &label, realmRow *out)
{
	std::vector<realmRow> r = realms(db, &label);
	if (r.empty())
		return false;
	*out = r[0];
	return true;
}

static std::vector<userRow> users(sqlite3 *db, long long realm, const std::string *name)
{
	sqlite3_stmt *st = prepare(db, name ? "SELECT id, name, kdf, salt, verifier FROM users WHERE realm = ?1 AND name = ?2"
	                                    : "SELECT id, name, kdf, salt, verifier FROM users WHERE realm = ?1 ORDER BY id");
	sqlite3_bind_int64(st, 1, realm);
	if (name)
		sqlite3_bind_text(st, 2, name->data(), (int)name->size(), SQLITE_TRANSIENT);
	std::vector<userRow> out;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back({sqlite3_column_int64(st, 0), columnText(st, 1), columnText(st, 2), columnBlob(st, 3),
		    columnBlob(st, 4)});
	if (rc != SQLITE_DONE)
		sqlDie(db, "cannot read the store");
	sqlite3_finalize(st);
	return out;
}

std::vector<userRow> allUsers(sqlite3 *db, long long realm)
{
	return users(db, realm, nullptr);
}

bool findUser(sqlite3 *db, long long realm, const std::string &name, userRow *out)
{
	std::vector<userRow> u = users(db, realm, &name);
	if (u.empty())
		return false;
	*out = u[0];
	return true;
}

std::string realmName(const realmRow &r)
{
	return "realm " + std::to_string(r.id) + " " + quoted(r.label);
}

static realmRow needRealm(sqlite3 *db, const char *label)
{
	realmRow r;
	if (!findRealm(db, label, &r))
		die("no realm %s", quoted(label).c_str());
	return r;
}

static userRow needUser(sqlite3 *db, const realmRow &r, const char *name)
{
	userRow u;
	if (!findUser(db, r.id, name, &u))
		die("no user %s in %s", quoted(name).c_str(), realmName(r).c_str());
	return u;
}

// Ids travel as int through the provider interface.
static long long insertedId(sqlite3 *db)
{
	long long id = sqlite3_last_insert_rowid(db);
	if (id < 0 || id > INT_MAX) {
		sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
		die("no more ids in this store");
	}
	return id;
}

static void commit(sqlite3 *db)
{
	if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
		sqlDie(db, "cannot change the store");
}

int cmdInit(const char *store, int argc, char **argv)
{
	if (parseOptions(argc, argv, nullptr, 0) != argc)
		usage(argv[0]);
	const char *path = kvStorePath(store);
	const char *why = nullptr;
	if (kvStoreCreate(path, &why) != 0)
		die("%s: %s", path, why);
	printf("created store %s\n", path);
	return 0;
}

int cmdRealmAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"default", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i != 1)
		usage(argv[0]);
	bool makeDefault = opts[0].set;
	sqlite3 *db = openStore(store, true);
	exec(db, "BEGIN IMMEDIATE");
	long long previous = -1;
	if (makeDefault) {
		sqlite3_stmt *st = prepare(db, "SELECT id FROM realms WHERE is_default = 1");
		if (sqlite3_step(st) == SQLITE_ROW)
			previous = sqlite3_column_int64(st, 0);
		sqlite3_finalize(st);
		exec(db, "UPDATE realms SET is_default = 0 WHERE is_default = 1");
	}
	sqlite3_stmt *st = prepare(db, "INSERT INTO realms(label, is_default) VALUES (?1, ?2)");
	sqlite3_bind_text(st, 1, argv[i], -1, SQLITE_STATIC);
	sqlite3_bind_int(st, 2, makeDefault ? 1 : 0);
	if (sqlite3_step(st) != SQLITE_DONE)
		sqlDie(db, "cannot add the realm");
	sqlite3_finalize(st);
	realmRow r = {insertedId(db), argv[i], makeDefault};
	commit(db);
	closeStore(db);
	std::string note = !makeDefault ? ""
	                   : previous < 0 ? " (default)"
	                                  : " (default, was realm " + std::to_string(previous) + ")";
	printf("added %s%s\n", realmName(r).c_str(), note.c_str());
	return 0;
}

int cmdUserAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"kdf=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	if (argc - i != 2)
		usage(argv[0]);
	const char *spec = opts[1].set ? opts[1].value : getenv("KEYVAULT_KDF");
	kvKdf kdf;
	if (spec != nullptr && *spec != '\0') {
		if (kvKdfParse(spec, &kdf) != 0)
			die("bad password derivation %s (scrypt[:N:R:P] or pbkdf2[:ITERATIONS])", quoted(spec).c_str());
	} else {
		kvKdfDefault(&kdf);
	}
	char kdfText[KV_KDF_TEXT_MAX];
	kvKdfFormat(&kdf, kdfText);

	sqlite3 *db = openStore(store, true);
	realmRow r = needRealm(db, argv[i]);
	userRow existing;
	if (findUser(db, r.id, argv[i + 1], &existing))
		die("user %s exists in %s", quoted(argv[i + 1]).c_str(), realmName(r).c_str());

	char password[KVADM_PASSWORD_MAX + 1];
	unsigned char salt[KV_SALT_LEN], verifier[KV_KEY_LEN], key[KV_KEY_LEN];
	int rc = readPassword(opts[0].set, true, password, sizeof password);
	if (rc == 0 && RAND_bytes(salt, sizeof salt) != 1) {
		warnx("no random bytes for the salt");
		rc = 1;
	}
	if (rc == 0 && kvDerive(&kdf, password, strlen(password), salt, sizeof salt, verifier, key) != 0) {
		warnx("cannot derive the password verifier");
		rc = 1;
	}
	OPENSSL_cleanse(password, sizeof password);
	OPENSSL_cleanse(key, sizeof key);
	if (rc != 0)
		fail();

	exec(db, "BEGIN IMMEDIATE");
	sqlite3_stmt *st = prepare(db, "INSERT INTO users(realm, name, kdf, salt, verifier) VALUES (?1, ?2, ?3, ?4, ?5)");
	sqlite3_bind_int64(st, 1, r.id);
	sqlite3_bind_text(st, 2, argv[i + 1], -1, SQLITE_STATIC);
	sqlite3_bind_text(st, 3, kdfText, -1, SQLITE_STATIC);
	sqlite3_bind_blob(st, 4, salt, sizeof salt, SQLITE_STATIC);
	sqlite3_bind_blob(st, 5, verifier, sizeof verifier, SQLITE_STATIC);
	rc = sqlite3_step(st);
	sqlite3_finalize(st);
	if (rc == SQLITE_CONSTRAINT_UNIQUE) {
		sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
		die("user %s exists in %s", quoted(argv[i + 1]).c_str(), realmName(r).c_str());
	}
	if (rc != SQLITE_DONE)
		sqlDie(db, "cannot add the user");
	commit(db);
	closeStore(db);
	printf("added user %s to %s\n", quoted(argv[i + 1]).c_str(), realmName(r).c_str());
	return 0;
}

// Checks the password against the user's verifier and gives the record
// key. Dies on a wrong password; the caller wipes KEY.
static void unlockUser(const userRow &u, const realmRow &r, bool fromStdin, unsigned char *key)
{
	kvKdf kdf;
	if (kvKdfParse(u.kdf.c_str(), &kdf) != 0 || u.salt.size() != KV_SALT_LEN || u.verifier.size() != KV_KEY_LEN)
		die("user %s in %s: damaged record", quoted(u.name).c_str(), realmName(r).c_str());
	char password[KVADM_PASSWORD_MAX + 1];
	unsigned char verifier[KV_KEY_LEN];
	const char *why = nullptr;
	if (readPassword(fromStdin, false, password, sizeof password) != 0)
		why = "";
	else if (kvDerive(&kdf, password, strlen(password), u.salt.data(), u.salt.size(), verifier, key) != 0)
		why = "cannot derive the record key";
	else if (CRYPTO_memcmp(verifier, u.verifier.data(), sizeof verifier) != 0)
		why = "wrong password";
	OPENSSL_cleanse(password, sizeof password);
	OPENSSL_cleanse(verifier, sizeof verifier);
	if (why != nullptr) {
		OPENSSL_cleanse(key, KV_KEY_LEN);
		if (*why != '\0')
			die("%s for %s in %s", why, quoted(u.name).c_str(), realmName(r).c_str());
		fail();
	}
}

// Seals and stores LISTS for the user, in one transaction with one
// password derivation, and frees them.
static int storeKeys(const char *store, const char *realm, const char *user, bool fromStdin,
    std::vector<nvlist_t *> &lists)
{
	sqlite3 *db = openStore(store, true);
	realmRow r = needRealm(db, realm);
	userRow u = needUser(db, r, user);
	unsigned char key[KV_KEY_LEN];
	unlockUser(u, r, fromStdin, key);

	exec(db, "BEGIN IMMEDIATE");
	userRow again;
	if (!findUser(db, r.id, user, &again) || again.id != u.id || again.verifier != u.verifier) {
		OPENSSL_cleanse(key, sizeof key);
		sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
		die("user %s in %s changed meanwhile", quoted(user).c_str(), realmName(r).c_str());
	}
	sqlite3_stmt *ins = prepare(db, "INSERT INTO keys(user, attrs, sealed) VALUES (?1, x'', x'')");
	sqlite3_stmt *upd = prepare(db, "UPDATE keys SET attrs = ?1, sealed = ?2 WHERE id = ?3");
	long long first = -1, last = -1;
	for (nvlist_t *&l : lists) {
		sqlite3_bind_int64(ins, 1, u.id);
		if (sqlite3_step(ins) != SQLITE_DONE) {
			OPENSSL_cleanse(key, sizeof key);
			sqlDie(db, "cannot add the key");
		}
		sqlite3_reset(ins);
		long long id = insertedId(db);
		kvBuf attrs, sealed;
		int err = kvRecordMake(key, id, u.id, l, &attrs, &sealed);
		nvlist_free(l);
		l = nullptr;
		if (err != 0) {
			OPENSSL_cleanse(key, sizeof key);
			sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
			die("cannot seal the key: %s", strerror(err));
		}
		sqlite3_bind_blob(upd, 1, attrs.p, (int)attrs.n, SQLITE_STATIC);
		sqlite3_bind_blob(upd, 2, sealed.p, (int)sealed.n, SQLITE_STATIC);
		sqlite3_bind_int64(upd, 3, id);
		int rc = sqlite3_step(upd);
		sqlite3_reset(upd);
		sqlite3_clear_bindings(upd);
		kvBufFree(&attrs);
		kvBufFree(&sealed);
		if (rc != SQLITE_DONE) {
			OPENSSL_cleanse(key, sizeof key);
			sqlDie(db, "cannot add the key");
		}
		if (first < 0)
			first = id;
		last = id;
	}
	OPENSSL_cleanse(key, sizeof key);
	sqlite3_finalize(ins);
	sqlite3_finalize(upd);
	pendingLists = nullptr;
	commit(db);
	closeStore(db);
	std::string whose = " for " + quoted(user) + " in " + realmName(r);
	if (first == last)
		printf("added key %lld%s\n", first, whose.c_str());
	else
		printf("added %zu keys (%lld-%lld)%s\n", lists.size(), first, last, whose.c_str());
	return 0;
}

static void freeLists(std::vector<nvlist_t *> &lists)
{
	for (nvlist_t *l : lists)
		nvlist_free(l);
	lists.clear();
}

// One key a line; blank lines and lines that begin with '#' are skipped.
static void readListFile(const char *path, std::vector<nvlist_t *> *lists)
{
	FILE *f = fopen(path, "r");
	if (f == nullptr)
		die("%s: %s", path, strerror(errno));
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	int lineno = 0, failed = 0;
	std::vector<std::string> words;
	while (!failed && (len = getline(&line, &cap, f)) >= 0) {
		lineno++;
		std::string where = std::string(path) + ":" + std::to_string(lineno);
		if (len > 0 && line[len - 1] == '\n')
			line[--len] = '\0';
		size_t lead = strspn(line, " \t\r");
		if (line[lead] != '\0' && line[lead] != '#') {
			nvlist_t *l = nullptr;
			failed = splitWords(std::string(line, (size_t)len), where, &words) != 0 ||
			         rawList(words, where, &l) != 0;
			if (!failed)
				lists->push_back(l);
			for (std::string &w : words)
				OPENSSL_cleanse(&w[0], w.size());
		}
		OPENSSL_cleanse(line, cap);
	}
	bool readError = ferror(f) != 0;
	free(line);
	fclose(f);
	if (failed || readError) {
		freeLists(*lists);
		if (readError)
			die("%s: cannot read it", path);
		fail();
	}
	if (lists->empty())
		die("%s: no keys in it", path);
}

int cmdKeyAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"from=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	bool fromFile = opts[1].set;
	if (fromFile ? argc - i != 2 : argc - i < 3)
		usage(argv[0]);
	std::vector<nvlist_t *> lists;
	pendingLists = &lists;
	if (fromFile) {
		readListFile(opts[1].value, &lists);
	} else {
		std::vector<std::string> words(argv + i + 2, argv + argc);
		nvlist_t *l = nullptr;
		int rc = rawList(words, "", &l);
		for (std::string &w : words)
			OPENSSL_cleanse(&w[0], w.size());
		// Key material on the command line shows in the process table:
		// at least keep it there no longer than needed.
		for (int k = i + 2; k < argc; k++)
			OPENSSL_cleanse(argv[k], strlen(argv[k]));
		if (rc != 0)
			fail();
		lists.push_back(l);
	}
	return storeKeys(store, argv[i], argv[i + 1], opts[0].set, lists);
}

int cmdKeyImport(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"label=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	if (argc - i < 3)
		usage(argv[0]);
	std::vector<nvlist_t *> lists;
	pendingLists = &lists;
	for (int k = i + 2; k < argc; k++) {
		std::string label;
		if (opts[1].set) {
			label = opts[1].value;
		} else {
			const char *slash = strrchr(argv[k], '/');
			label = slash ? slash + 1 : argv[k];
		}
		nvlist_t *l = nullptr;
		if (importKey(argv[k], label.c_str(), &l) != 0) {
			freeLists(lists);
			fail();
		}
		lists.push_back(l);
	}
	return storeKeys(store, argv[i], argv[i + 1], opts[0].set, lists);
}

static long long parseKeyId(const char *s)
{
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, 10);
	if (*s < '0' || *s > '9' || *end != '\0' || errno != 0 || v > INT_MAX)
		die("bad key id %s", quoted(s).c_str());
	return v;
}

static long long countRows(sqlite3 *db, const char *sql, long long arg)
{
	sqlite3_stmt *st = prepare(db, sql);
	sqlite3_bind_int64(st, 1, arg);
	if (sqlite3_step(st) != SQLITE_ROW)
		sqlDie(db, "cannot read the store");
	long long n = sqlite3_column_int64(st, 0);
	sqlite3_finalize(st);
	return n;
}

static int changeRows(sqlite3 *db, const char *sql, long long a, long long b)
{
	sqlite3_stmt *st = prepare(db, sql);
	sqlite3_bind_int64(st, 1, a);
	if (sqlite3_bind_parameter_count(st) >= 2)
		sqlite3_bind_int64(st, 2, b);
	if (sqlite3_step(st) != SQLITE_DONE)
		sqlDie(db, "cannot change the store");
	sqlite3_finalize(st);
	return sqlite3_changes(db);
}

static std::string plural(long long n, const char *what)
{
	return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

int cmdKeyDel(const char *store, int argc, char **argv)
{
	int i = parseOptions(argc, argv, nullptr, 0);
	if (argc - i != 3)
		usage(argv[0]);
	long long id = parseKeyId(argv[i + 2]);
	sqlite3 *db = openStore(store, true);
	exec(db, "BEGIN IMMEDIATE");
	realmRow r = needRealm(db, argv[i]);
	userRow u = needUser(db, r, argv[i + 1]);
	if (changeRows(db, "DELETE FROM keys WHERE id = ?1 AND user = ?2", id, u.id) == 0) {
		sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
		die("no key %lld of %s in %s", id, quoted(u.name).c_str(), realmName(r).c_str());
	}
	commit(db);
	closeStore(db);
	printf("deleted key %lld of %s in %s\n", id, quoted(u.name).c_str(), realmName(r).c_str());
	return 0;
}

int cmdUserDel(const char *store, int argc, char **argv)
{
	int i = parseOptions(argc, argv, nullptr, 0);
	if (argc - i != 2)
		usage(argv[0]);
	sqlite3 *db = openStore(store, true);
	exec(db, "BEGIN IMMEDIATE");
	realmRow r = needRealm(db, argv[i]);
	userRow u = needUser(db, r, argv[i + 1]);
	int keys = changeRows(db, "DELETE FROM keys WHERE user = ?1", u.id, 0);
	changeRows(db, "DELETE FROM users WHERE id = ?1", u.id, 0);
	commit(db);
	closeStore(db);
	printf("deleted user %s and %s from %s\n", quoted(u.name).c_str(), plural(keys, "key").c_str(),
	    realmName(r).c_str());
	return 0;
}

int cmdRealmDel(const char *store, int argc, char **argv)
{
	int i = parseOptions(argc, argv, nullptr, 0);
	if (argc - i != 1)
		usage(argv[0]);
	sqlite3 *db = openStore(store, true);
	exec(db, "BEGIN IMMEDIATE");
	realmRow r = needRealm(db, argv[i]);
	long long nusers = countRows(db, "SELECT count(*) FROM users WHERE realm = ?1", r.id);
	int keys = changeRows(db, "DELETE FROM keys WHERE user IN (SELECT id FROM users WHERE realm = ?1)", r.id, 0);
	changeRows(db, "DELETE FROM users WHERE realm = ?1", r.id, 0);
	changeRows(db, "DELETE FROM realms WHERE id = ?1", r.id, 0);
	commit(db);
	closeStore(db);
	printf("deleted %s with %s and %s\n", realmName(r).c_str(), plural(nusers, "user").c_str(),
	    plural(keys, "key").c_str());
	return 0;
}
