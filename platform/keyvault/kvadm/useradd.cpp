// user-add: a new user of a realm, with the verifier and derivation of
// their password, in one transaction.
#include "commands.h"

#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "args.h"
#include "kvstore.h"
#include "password.h"

int cmdUserAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"kdf=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	if (argc - i != 2)
		usage(argv[0]);
	kvKdf kdf;
	if (!chosenKdf(opts[1].set ? opts[1].value : nullptr, &kdf))
		kvKdfDefault(&kdf);
	char kdfText[KV_KDF_TEXT_MAX];
	kvKdfFormat(&kdf, kdfText);

	openStore(store, true);
	realmRow r = needRealm(argv[i]);
	kvUser existing;
	if (findUser(r, argv[i + 1], &existing, true))
		die("user %s exists in %s", quoted(argv[i + 1]).c_str(), realmName(r).c_str());

	heldSecrets &s = held();
	unsigned char salt[KV_SALT_LEN], verifier[KV_KEY_LEN];
	if (readPasswordAs(s.password, opts[0].set, "password", whosePrompt("Password: ", argv[i + 1], r).c_str(),
	        "Repeat password: ") != 0)
		fail();
	if (RAND_bytes(salt, sizeof salt) != 1)
		die("no random bytes for the salt");
	if (kvDerive(&kdf, s.password, strlen(s.password), salt, sizeof salt, verifier, s.recordKey) != 0)
		die("cannot derive the password verifier");
	OPENSSL_cleanse(s.password, sizeof s.password);
	OPENSSL_cleanse(s.recordKey, sizeof s.recordKey);

	exec("BEGIN IMMEDIATE");
	sqlite3_stmt *st = prepare("INSERT INTO users(realm, name, kdf, salt, verifier) VALUES (?1, ?2, ?3, ?4, ?5)");
	sqlite3_bind_int64(st, 1, r.id);
	sqlite3_bind_text(st, 2, argv[i + 1], -1, SQLITE_STATIC);
	sqlite3_bind_text(st, 3, kdfText, -1, SQLITE_STATIC);
	sqlite3_bind_blob(st, 4, salt, sizeof salt, SQLITE_STATIC);
	sqlite3_bind_blob(st, 5, verifier, sizeof verifier, SQLITE_STATIC);
	int rc = sqlite3_step(st);
	sqlite3_finalize(st);
	OPENSSL_cleanse(verifier, sizeof verifier);
	if (rc == SQLITE_CONSTRAINT_UNIQUE)
		die("user %s exists in %s", quoted(argv[i + 1]).c_str(), realmName(r).c_str());
	if (rc != SQLITE_DONE)
		sqlDie("cannot add the user");
	commit();
	closeStore();
	printf("added user %s to %s\n", quoted(argv[i + 1]).c_str(), realmName(r).c_str());
	return 0;
}
