// kvadm user-passwd: a user's new password. The old one must unlock the
// user first: the records are sealed under the key it derives, and each
// is opened and sealed anew under the key of the new password. The new
// verifier and every record change in one transaction, so a crash leaves
// the old password with the old records, or the new with the new.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "args.h"
#include "commands.h"
#include "kvstore.h"
#include "password.h"
#include "record.h"

static std::string whose(const char *name, const realmRow &r)
{
	return quoted(name) + " in " + realmName(r);
}

static std::vector<long long> keyIds(long long user)
{
	sqlite3_stmt *st = prepare("SELECT id FROM keys WHERE user = ?1 ORDER BY id");
	sqlite3_bind_int64(st, 1, user);
	std::vector<long long> ids;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		ids.push_back(sqlite3_column_int64(st, 0));
	if (rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	return ids;
}

// Key ID of USER opened under the old record key into a list that the
// clean-up frees on any exit. A record that does not open stops the
// change: sealed anew it would be lost for good, and under the old key it
// would open for no password the user still has. Its public view goes to
// ATTRS, which the record keeps when it is sealed anew.
static nvlist_t *openRecord(long long id, long long user, const char *name, const realmRow &r,
    std::vector<unsigned char> *attrs)
{
	sqlite3_stmt *st = prepare("SELECT attrs, sealed FROM keys WHERE id = ?1");
	sqlite3_bind_int64(st, 1, id);
	if (sqlite3_step(st) != SQLITE_ROW)
		sqlDie("cannot read the store");
	const unsigned char *a = static_cast<const unsigned char *>(sqlite3_column_blob(st, 0));
	attrs->assign(a, a + sqlite3_column_bytes(st, 0));
	nvlist_t *plain = nullptr;
	int err = kvRecordOpen(held().recordKey, id, user, sqlite3_column_blob(st, 0), (size_t)sqlite3_column_bytes(st, 0),
	    sqlite3_column_blob(st, 1), (size_t)sqlite3_column_bytes(st, 1), &plain);
	sqlite3_finalize(st);
	if (err == EBADMSG)
		die("key %lld of %s is damaged; delete it (key-del) to change the password", id, whose(name, r).c_str());
	if (err != 0)
		die("cannot open key %lld of %s: %s", id, whose(name, r).c_str(), strerror(err));
	held().keys.push_back(plain);
	return plain;
}

// Every record of USER sealed anew under held().newRecordKey, bound to
// the same id and owner. The number of records.
static size_t resealKeys(long long user, const char *name, const realmRow &r)
{
	heldSecrets &s = held();
	std::vector<long long> ids = keyIds(user);
	sqlite3_stmt *upd = prepare("UPDATE keys SET attrs = ?1, sealed = ?2 WHERE id = ?3");
	for (long long id : ids) {
		std::vector<unsigned char> attrs;
		nvlist_t *plain = openRecord(id, user, name, r, &attrs);
		storeRecord(upd, s.newRecordKey, id, user, plain, "cannot store the key", &attrs);
		nvlist_free(plain);
		s.keys.pop_back();
	}
	sqlite3_finalize(upd);
	return ids.size();
}

int cmdUserPasswd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"kdf=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	if (argc - i != 2)
		usage(argv[0]);
	const char *name = argv[i + 1];
	bool fromStdin = opts[0].set;
	kvKdf kdf;
	bool newKdf = chosenKdf(opts[1].set ? opts[1].value : nullptr, &kdf);

	openStore(store, true);
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, name, false);
	// The old record key, to open the records with.
	unlockUser(u, r, name, fromStdin, "old password", "Old password: ");

	heldSecrets &s = held();
	if (readPasswordAs(s.newPassword, fromStdin, "new password",
	        whosePrompt("New password: ", name, r).c_str(), "Repeat new password: ") != 0)
		fail();
	// Nothing asked for: the derivation the user has now, which its
	// administrator chose once.
	if (!newKdf)
		kdf = u.kdf;
	char kdfText[KV_KDF_TEXT_MAX];
	kvKdfFormat(&kdf, kdfText);
	unsigned char salt[KV_SALT_LEN], verifier[KV_KEY_LEN];
	if (RAND_bytes(salt, sizeof salt) != 1)
		die("no random bytes for the salt");
	int err = kvDerive(&kdf, s.newPassword, strlen(s.newPassword), salt, sizeof salt, verifier, s.newRecordKey);
	OPENSSL_cleanse(s.newPassword, sizeof s.newPassword);
	if (err != 0)
		die("cannot derive the password verifier");

	exec("BEGIN IMMEDIATE");
	kvUser again;
	if (!findUser(r, name, &again, false) || again.id != u.id ||
	    memcmp(again.verifier, u.verifier, sizeof u.verifier) != 0)
		die("user %s changed meanwhile", whose(name, r).c_str());
	size_t count = resealKeys(u.id, name, r);
	OPENSSL_cleanse(s.recordKey, sizeof s.recordKey);
	OPENSSL_cleanse(s.newRecordKey, sizeof s.newRecordKey);
	sqlite3_stmt *st = prepare("UPDATE users SET kdf = ?1, salt = ?2, verifier = ?3 WHERE id = ?4");
	sqlite3_bind_text(st, 1, kdfText, -1, SQLITE_STATIC);
	sqlite3_bind_blob(st, 2, salt, sizeof salt, SQLITE_STATIC);
	sqlite3_bind_blob(st, 3, verifier, sizeof verifier, SQLITE_STATIC);
	sqlite3_bind_int64(st, 4, u.id);
	int rc = sqlite3_step(st);
	sqlite3_finalize(st);
	OPENSSL_cleanse(verifier, sizeof verifier);
	if (rc != SQLITE_DONE)
		sqlDie("cannot change the password");
	commit();
	closeStore();
	printf("changed the password of %s; %s sealed anew\n", whose(name, r).c_str(),
	    (std::to_string(count) + (count == 1 ? " key" : " keys")).c_str());
	return 0;
}
