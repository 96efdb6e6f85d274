// The commands that change the store. Each change is one transaction:
// everything is checked and prepared first, and a failure rolls back, so
// a failed command leaves the store as it was.
#include "commands.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/rand.h>

#include <keyconv.h>
#include <keyvault.h>
#include <strtonum.h>
#include <textescape.h>

#include "args.h"
#include "keyimport.h"
#include "keyindex.h"
#include "parked.h"
#include "kvstore.h"
#include "password.h"
#include "rawlist.h"
#include "store.h"
#include "storedkeys.h"

int cmdInit(const char *store, int argc, char **argv)
{
	if (parseOptions(argc, argv, nullptr, 0) != argc)
		usage(argv[0]);
	const char *path = kvStorePath(store);
	const char *why = nullptr;
	if (kvStoreCreate(path, &why) != 0)
		die("%s: %s", path, why);
	printf("created store %s\n", escapeControls(path).c_str());
	return 0;
}

// The id of the default realm, -1 when there is none.
static long long defaultRealmId()
{
	long long id = -1;
	sqlite3_stmt *st = prepare("SELECT id FROM realms WHERE is_default = 1");
	if (sqlite3_step(st) == SQLITE_ROW)
		id = sqlite3_column_int64(st, 0);
	sqlite3_finalize(st);
	return id;
}

// A label names one realm: a second realm of the same label could never
// be addressed. The unique index on it is no part of the store's format,
// so a store may lack it and must still open: the check is here, in the
// write transaction.
static void refuseTakenLabel(const char *label)
{
	realmRow taken;
	if (findRealm(label, &taken))
		die("%s exists", realmName(taken).c_str());
}

int cmdRealmAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"default", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i != 1)
		usage(argv[0]);
	bool makeDefault = opts[0].set;
	openStore(store, true);
	exec("BEGIN IMMEDIATE");
	refuseTakenLabel(argv[i]);
	long long previous = -1;
	if (makeDefault) {
		previous = defaultRealmId();
		exec("UPDATE realms SET is_default = 0 WHERE is_default = 1");
	}
	sqlite3_stmt *st = prepare("INSERT INTO realms(label, is_default) VALUES (?1, ?2)");
	sqlite3_bind_text(st, 1, argv[i], -1, SQLITE_STATIC);
	sqlite3_bind_int(st, 2, makeDefault ? 1 : 0);
	if (sqlite3_step(st) != SQLITE_DONE)
		sqlDie("cannot add the realm");
	sqlite3_finalize(st);
	realmRow r = {insertedId(), argv[i], makeDefault};
	commit();
	closeStore();
	std::string note = !makeDefault ? ""
	                   : previous < 0 ? " (default)"
	                                  : " (default, was realm " + std::to_string(previous) + ")";
	printf("added %s%s\n", realmName(r).c_str(), note.c_str());
	return 0;
}

int cmdRealmDefault(const char *store, int argc, char **argv)
{
	int i = parseOptions(argc, argv, nullptr, 0);
	if (argc - i != 1)
		usage(argv[0]);
	openStore(store, true);
	exec("BEGIN IMMEDIATE");
	realmRow r = needRealm(argv[i]);
	long long previous = defaultRealmId();
	if (previous != r.id) {
		exec("UPDATE realms SET is_default = 0 WHERE is_default = 1");
		changeRows("UPDATE realms SET is_default = 1 WHERE id = ?1", r.id, 0);
	}
	commit();
	closeStore();
	std::string note = previous == r.id ? " already"
	                   : previous < 0   ? ""
	                                    : " (was realm " + std::to_string(previous) + ")";
	printf("%s is the default%s\n", realmName(r).c_str(), note.c_str());
	return 0;
}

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

std::string whosePrompt(const char *prompt, const char *name, const realmRow &r)
{
	std::string p = prompt;
	size_t colon = p.rfind(':');
	if (colon == std::string::npos)
		colon = p.size();
	return p.substr(0, colon) + " for " + quoted(name) + " in realm " + quoted(r.label) + p.substr(colon);
}

void unlockUser(const kvUser &u, const realmRow &r, const char *name, bool fromStdin, const char *what,
    const char *prompt)
{
	heldSecrets &s = held();
	if (readPasswordAs(s.password, fromStdin, what, whosePrompt(prompt, name, r).c_str(), nullptr) != 0)
		fail();
	int err = kvUserUnlock(&u, s.password, strlen(s.password), s.recordKey);
	OPENSSL_cleanse(s.password, sizeof s.password);
	if (err != 0)
		die("%s for %s in %s", err == EACCES ? "wrong password" : "cannot derive the record key",
		    quoted(name).c_str(), realmName(r).c_str());
}

// What key-import asks beyond storing: where each new object came from
// (beside held().keys), whether the user's keys are replaced, and the
// warnings to print once the keys are stored. With --replace, for each new
// object: the key of the user's that is it already (KEPTAS), or the earlier
// object of the files that is it (TWINOF); -1 for none.
struct importRules {
	bool replace = false;
	std::vector<std::string> sources;
	std::vector<std::string> warnings;
	std::vector<long long> keptAs;
	std::vector<long long> twinOf;
};

// The first private key of the user that opens, in id order: the one
// privpush hands over, as it passes over a record that does not open. Its
// record, with id -1 when there is none.
static storedKey handedOver(long long userId)
{
	for (long long id : indexedOfType(userId, KV_TYPE_PRIVATE_KEY, true)) {
		std::vector<storedKey> k = userRecords(userId, {id}, held().recordKey);
		if (!k.empty() && k[0].list != nullptr && listType(k[0].list) == KV_TYPE_PRIVATE_KEY)
			return k[0];
	}
	return {-1, nullptr, nullptr};
}

// The user's records that are the object L (sameObject()) and open, in id
// order: only those of its kind and key id are opened.
static std::vector<storedKey> heldCopies(long long userId, nvlist_t *l)
{
	std::vector<storedKey> out;
	std::string keyId = listBytes(l, KV_ATTR_ID);
	if (keyId.empty() || listType(l) == 0)
		return out;
	std::vector<long long> ids = indexedSame(userId, listType(l), keyId, listBytes(l, KV_ATTR_SHA256));
	for (const storedKey &k : userRecords(userId, ids, held().recordKey))
		if (k.list != nullptr && sameObject(k.list, l))
			out.push_back(k);
	return out;
}

// --replace: every private key of the user, and each certificate and public
// key of a public key of theirs, are retired; of an object the files bring
// that the user holds already, the first copy stays (and is not stored
// again), every further copy is retired; an object the files bring twice
// is stored once. The retired keys are deleted in the open transaction,
// with a line for each in LINES, in id order.
static void retireKeys(long long userId, importRules *rules, std::vector<std::string> *lines)
{
	std::map<long long, std::string> retired;
	for (const storedKey &p : userRecords(userId, indexedOfType(userId, KV_TYPE_PRIVATE_KEY, false), nullptr)) {
		retired[p.id] = objectText(p.attrs);
		std::string digest = publicKeyDigest(p.attrs);
		if (digest.empty())
			continue;
		for (uint32_t type : {KV_TYPE_CERTIFICATE, KV_TYPE_PUBLIC_KEY})
			for (const storedKey &k : userRecords(userId, indexedByPublicKey(userId, type, digest), nullptr))
				if (samePublicKey(k.attrs, p.attrs))
					retired[k.id] = objectText(k.attrs);
	}
	std::vector<nvlist_t *> &keys = held().keys;
	rules->keptAs.assign(keys.size(), -1);
	rules->twinOf.assign(keys.size(), -1);
	for (size_t n = 0; n < keys.size(); n++) {
		for (size_t m = 0; m < n && rules->twinOf[n] < 0; m++)
			if (sameObject(keys[m], keys[n]))
				rules->twinOf[n] = (long long)m;
		if (rules->twinOf[n] >= 0)
			continue;
		std::vector<storedKey> copies = heldCopies(userId, keys[n]);
		for (size_t c = 0; c < copies.size(); c++) {
			if (c == 0) {
				rules->keptAs[n] = copies[c].id;
				retired.erase(copies[c].id);
			} else {
				retired[copies[c].id] = objectText(copies[c].attrs);
			}
		}
	}
	for (const auto &k : retired) {
		changeRows("DELETE FROM keys WHERE id = ?1 AND user = ?2", k.first, userId);
		keyIndexDrop(k.first);
		lines->push_back("retired key " + std::to_string(k.first) + ": " + k.second);
	}
}

// Leaves out of held().keys each object the user holds already, with a
// line for each in LINES, and warns when a new private key would stand
// behind the one privpush hands over.
static void leaveOutHeld(long long userId, importRules *rules, std::vector<std::string> *lines)
{
	std::vector<nvlist_t *> &keys = held().keys;
	bool newPrivate = false;
	for (size_t n = 0; n < keys.size(); n++) {
		std::vector<storedKey> copies = heldCopies(userId, keys[n]);
		if (copies.empty()) {
			newPrivate = newPrivate || listType(keys[n]) == KV_TYPE_PRIVATE_KEY;
			continue;
		}
		lines->push_back("already stored as key " + std::to_string(copies[0].id) + ": " + objectText(keys[n]) + " of " +
		                 rules->sources[n]);
		nvlist_free(keys[n]);
		keys[n] = nullptr;
	}
	storedKey k = newPrivate ? handedOver(userId) : storedKey{-1, nullptr, nullptr};
	if (k.id >= 0)
		rules->warnings.push_back("warning: privpush hands over key " + std::to_string(k.id) + ", " +
		                          objectText(k.list) + ", not the new one; key-import --replace retires it");
}

// Where storeKeys() puts each list, and what it has put.
struct keyWriter {
	sqlite3_stmt *ins, *upd;
	long long user;
	keyIndexWriter index;
	long long first = -1, last = -1;
	size_t count = 0;
};

static void storeOne(keyWriter &w, nvlist_t *l)
{
	sqlite3_bind_int64(w.ins, 1, w.user);
	if (sqlite3_step(w.ins) != SQLITE_DONE)
		sqlDie("cannot add the key");
	sqlite3_reset(w.ins);
	long long id = insertedId();
	storeRecord(w.upd, held().recordKey, id, w.user, l, "cannot add the key");
	keyIndexAdd(w.index, id, w.user);
	if (w.first < 0)
		w.first = id;
	w.last = id;
	w.count++;
}

// A list of the list file stored as it is read; held() has it meanwhile,
// so that the clean-up frees it should storing it fail.
static int storeFromFile(nvlist_t *l, void *ctx)
{
	std::vector<nvlist_t *> &keys = held().keys;
	keys.push_back(l);
	storeOne(*static_cast<keyWriter *>(ctx), l);
	nvlist_free(l);
	keys.pop_back();
	return 0;
}

static int dropList(nvlist_t *l, void *)
{
	nvlist_free(l);
	return 0;
}

// Seals and stores the key lists of held().keys, or those of the list
// file LISTFILE (not null), for the user, in one transaction with one
// password derivation; key-import's RULES first. The file is read twice, one line at a time: once
// to check it whole before the password is asked, once to store it.
static int storeKeys(const char *store, const char *realm, const char *user, bool fromStdin,
    importRules *rules = nullptr, const char *listFile = nullptr)
{
	if (listFile != nullptr && eachListInFile(listFile, dropList, nullptr) != 0)
		fail();
	openStore(store, true);
	realmRow r = needRealm(realm);
	kvUser u = needUser(r, user, false);
	parkPrivateKeys();
	unlockUser(u, r, user, fromStdin, "password", "Password: ");
	unparkPrivateKeys();

	exec("BEGIN IMMEDIATE");
	kvUser again;
	if (!findUser(r, user, &again, false) || again.id != u.id ||
	    memcmp(again.verifier, u.verifier, sizeof u.verifier) != 0)
		die("user %s in %s changed meanwhile", quoted(user).c_str(), realmName(r).c_str());
	heldSecrets &s = held();
	std::vector<std::string> lines;
	// What the user holds is found through the index, so that no more of
	// their keys are opened than the command needs.
	keyIndexEnsure();
	bool replacing = rules != nullptr && rules->replace;
	if (replacing)
		retireKeys(u.id, rules, &lines);
	else if (rules != nullptr)
		leaveOutHeld(u.id, rules, &lines);
	keyWriter w{prepare("INSERT INTO keys(user, attrs, sealed) VALUES (?1, x'', x'')"),
	    prepare("UPDATE keys SET attrs = ?1, sealed = ?2 WHERE id = ?3"), u.id, keyIndexOpen()};
	if (listFile != nullptr && eachListInFile(listFile, storeFromFile, &w) != 0)
		fail(); // the file changed since it was checked
	std::vector<long long> idOf(s.keys.size(), -1);
	for (size_t n = 0; n < s.keys.size(); n++) {
		nvlist_t *&l = s.keys[n];
		if (l == nullptr)
			continue;
		long long kept = replacing ? rules->keptAs[n] : -1;
		if (replacing && kept < 0 && rules->twinOf[n] >= 0)
			kept = idOf[(size_t)rules->twinOf[n]];
		if (kept >= 0) {
			idOf[n] = kept;
			lines.push_back("already stored as key " + std::to_string(kept) + ": " + objectText(l) + " of " +
			                rules->sources[n]);
		} else {
			storeOne(w, l);
			idOf[n] = w.last;
			if (replacing)
				lines.push_back("added key " + std::to_string(w.last) + ": " + objectText(l));
		}
		nvlist_free(l);
		l = nullptr;
	}
	OPENSSL_cleanse(s.recordKey, sizeof s.recordKey);
	s.keys.clear();
	sqlite3_finalize(w.ins);
	sqlite3_finalize(w.upd);
	keyIndexClose(w.index);
	long long first = w.first, last = w.last;
	size_t count = w.count;
	commit();
	closeStore();
	for (const std::string &line : lines)
		printf("%s\n", line.c_str());
	std::string whose = " for " + quoted(user) + " in " + realmName(r);
	bool summed = count > 0 && (rules == nullptr || !rules->replace);
	if (summed && first == last)
		printf("added key %lld%s\n", first, whose.c_str());
	else if (summed)
		printf("added %zu keys (%lld-%lld)%s\n", count, first, last, whose.c_str());
	if (rules != nullptr)
		for (const std::string &w : rules->warnings)
			failSay("%s", w.c_str());
	return 0;
}

// "valid from 2001-01-01 00:00:00Z to 2002-01-01 00:00:00Z"
static std::string validityText(X509 *cert)
{
	return "valid from " + timeText(X509_get0_notBefore(cert)) + " to " + timeText(X509_get0_notAfter(cert));
}

// --replace takes one private key, its certificate, valid now, and the
// chain: anything else is refused here, before the store is opened. The
// certificate's index in held().keys.
static size_t checkReplacement(const importRules &rules)
{
	const std::vector<nvlist_t *> &keys = held().keys;
	size_t key = 0, privateKeys = 0;
	for (size_t n = 0; n < keys.size(); n++) {
		uint32_t type = listType(keys[n]);
		if (type == KV_TYPE_PRIVATE_KEY) {
			key = n;
			privateKeys++;
		} else if (type != KV_TYPE_CERTIFICATE) {
			die("--replace: %s brings a %s; only a private key, its certificate and the chain are taken",
			    rules.sources[n].c_str(), objectText(keys[n]).c_str());
		}
	}
	if (privateKeys != 1)
		die("--replace: the files bring %zu private keys, not one", privateKeys);
	size_t cert = 0;
	while (cert < keys.size() && (listType(keys[cert]) != KV_TYPE_CERTIFICATE || !samePublicKey(keys[cert], keys[key])))
		cert++;
	if (cert == keys.size())
		die("--replace: no certificate of the files holds the public key of %s of %s", objectText(keys[key]).c_str(),
		    rules.sources[key].c_str());
	X509 *&c = held().certificate;
	std::string why;
	if ((c = listCertificate(keys[cert])) == nullptr || keyFromList(keys[key], &held().pkey, &why) != 0)
		die("--replace: %s: cannot read the certificate or key back", rules.sources[cert].c_str());
	int eq = EVP_PKEY_eq(held().pkey, X509_get0_pubkey(c));
	ERR_clear_error();
	if (eq != 1)
		die("--replace: %s of %s does not hold the key's public key", objectText(keys[cert]).c_str(),
		    rules.sources[cert].c_str());
	int now = certificateNow(c, nullptr);
	if (now != 0)
		die("--replace: %s of %s %s: %s", objectText(keys[cert]).c_str(), rules.sources[cert].c_str(),
		    now < 0 ? "has not begun" : now > 0 ? "has ended" : "has dates that cannot be read",
		    validityText(c).c_str());
	return cert;
}

// A certificate out of its dates is stored all the same (a chain may be
// on its way to being renewed), with a warning, unless it is the one a
// replacement rests on (checkReplacement() refuses it): SKIP.
static void warnOutOfDate(importRules *rules, size_t skip)
{
	const std::vector<nvlist_t *> &keys = held().keys;
	for (size_t n = 0; n < keys.size(); n++) {
		if (n == skip || listType(keys[n]) != KV_TYPE_CERTIFICATE)
			continue;
		X509 *c = listCertificate(keys[n]);
		int now = c != nullptr ? certificateNow(c, nullptr) : 2;
		if (now != 0)
			rules->warnings.push_back("warning: " + objectText(keys[n]) + " of " + rules->sources[n] +
			                          (now < 0 ? " has not begun" : now > 0 ? " has ended" : " has dates that cannot be read") +
			                          (c != nullptr ? ": " + validityText(c) : ""));
		X509_free(c);
	}
}

int cmdKeyAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"from=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	bool fromFile = opts[1].set;
	if (fromFile ? argc - i != 2 : argc - i < 3)
		usage(argv[0]);
	std::vector<nvlist_t *> &keys = held().keys;
	if (fromFile) {
		return storeKeys(store, argv[i], argv[i + 1], opts[0].set, nullptr, opts[1].value);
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
		keys.push_back(l);
	}
	return storeKeys(store, argv[i], argv[i + 1], opts[0].set);
}

int cmdKeyImport(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"label=", false, nullptr},
	    {"key-password-file=", false, nullptr}, {"replace", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 4);
	if (argc - i < 3)
		usage(argv[0]);
	if (opts[2].set && loadFilePassword(opts[2].value) != 0)
		fail();
	importRules rules;
	rules.replace = opts[3].set;
	std::vector<nvlist_t *> &keys = held().keys;
	// One budget for every derivation of every file (keycost.h).
	keyCost cost;
	for (int k = i + 2; k < argc; k++) {
		std::string label;
		if (opts[1].set) {
			label = opts[1].value;
		} else {
			const char *slash = strrchr(argv[k], '/');
			label = slash ? slash + 1 : argv[k];
		}
		if (importFile(argv[k], label.c_str(), &keys, &cost, opts[1].set) != 0)
			fail();
		rules.sources.resize(keys.size(), argv[k]);
	}
	size_t leaf = rules.replace ? checkReplacement(rules) : keys.size();
	warnOutOfDate(&rules, leaf);
	// The frames that read the files and took their keys apart are gone;
	// what they left of the keys' parts goes before a password is asked.
	wipeStackBelow();
	return storeKeys(store, argv[i], argv[i + 1], opts[0].set, &rules);
}

static long long parseKeyId(const char *s)
{
	const char *errstr;
	long long v = strtonum(s, 0, INT_MAX, &errstr);
	if (errstr != nullptr)
		die("bad key id %s", quoted(s).c_str());
	return v;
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
	openStore(store, true);
	exec("BEGIN IMMEDIATE");
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, argv[i + 1], true);
	if (changeRows("DELETE FROM keys WHERE id = ?1 AND user = ?2", id, u.id) == 0)
		die("no key %lld of %s in %s", id, quoted(argv[i + 1]).c_str(), realmName(r).c_str());
	keyIndexDrop(id);
	commit();
	closeStore();
	printf("deleted key %lld of %s in %s\n", id, quoted(argv[i + 1]).c_str(), realmName(r).c_str());
	return 0;
}

int cmdUserDel(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"force", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i != 2)
		usage(argv[0]);
	openStore(store, true);
	exec("BEGIN IMMEDIATE");
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, argv[i + 1], true);
	// Keys go only when asked for: they may be the one copy there is.
	long long nkeys = countRows("SELECT count(*) FROM keys WHERE user = ?1", u.id);
	if (nkeys > 0 && !opts[0].set)
		die("user %s in %s holds %s; use --force", quoted(argv[i + 1]).c_str(), realmName(r).c_str(),
		    plural(nkeys, "key").c_str());
	int keys = changeRows("DELETE FROM keys WHERE user = ?1", u.id, 0);
	changeRows("DELETE FROM users WHERE id = ?1", u.id, 0);
	if (keys > 0)
		keyIndexDropGone();
	commit();
	closeStore();
	printf("deleted user %s and %s from %s\n", quoted(argv[i + 1]).c_str(), plural(keys, "key").c_str(),
	    realmName(r).c_str());
	return 0;
}

int cmdRealmDel(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"force", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i != 1)
		usage(argv[0]);
	openStore(store, true);
	exec("BEGIN IMMEDIATE");
	realmRow r = needRealm(argv[i]);
	long long nusers = countRows("SELECT count(*) FROM users WHERE realm = ?1", r.id);
	if (nusers > 0 && !opts[0].set) {
		long long nkeys =
		    countRows("SELECT count(*) FROM keys WHERE user IN (SELECT id FROM users WHERE realm = ?1)", r.id);
		die("%s holds %s and %s; use --force", realmName(r).c_str(), plural(nusers, "user").c_str(),
		    plural(nkeys, "key").c_str());
	}
	int keys = changeRows("DELETE FROM keys WHERE user IN (SELECT id FROM users WHERE realm = ?1)", r.id, 0);
	changeRows("DELETE FROM users WHERE realm = ?1", r.id, 0);
	changeRows("DELETE FROM realms WHERE id = ?1", r.id, 0);
	if (keys > 0)
		keyIndexDropGone();
	commit();
	closeStore();
	printf("deleted %s with %s and %s\n", realmName(r).c_str(), plural(nusers, "user").c_str(),
	    plural(keys, "key").c_str());
	// A login that names no realm finds none now: say so, and the way out.
	if (r.isDefault)
		printf("the store has no default realm now (kvadm realm-default LABEL chooses one)\n");
	return 0;
}
