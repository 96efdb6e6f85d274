// Keys sealed and stored for one user: each change is one transaction,
// everything checked and prepared first, so that a failure rolls back and
// leaves the store as it was.
#include "keystoring.h"

#include <stdio.h>
#include <string.h>

#include <openssl/crypto.h>

#include "commands.h"
#include "keyindex.h"
#include "keyrules.h"
#include "kvstore.h"
#include "parked.h"
#include "rawlist.h"
#include "storedkeys.h"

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

int storeKeys(const char *store, const char *realm, const char *user, bool fromStdin, importRules *rules,
    const char *listFile)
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
