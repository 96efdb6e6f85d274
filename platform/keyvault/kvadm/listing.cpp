// kvadm list: realms, users and keys, from the public attributes alone,
// as lines for people or as one JSON document.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "jsontext.h"
#include "keyfacts.h"
#include "kvstore.h"
#include "record.h"

// FACTS is filled only when DAMAGED is false; the formatters test DAMAGED first and then print the
// id alone.
struct listedKey {
	long long id;
	bool damaged;
	keyFacts facts;
};

// Builds one text line in which a fact the key lacks leaves its whole word out, so a reader must
// go by the names and not by position.
static std::string keyLine(const listedKey &k)
{
	std::string line = "    key " + std::to_string(k.id);
	if (k.damaged)
		return line + " damaged";
	const keyFacts &f = k.facts;
	// The one fact that is always shown: the number if there is one, else the text found in its
	// place, else "-".
	line += " %type=" + (f.type ? std::to_string(*f.type) : f.typeText ? *f.typeText : "-");
	if (f.keyType)
		line += " key_type=" + quoted(*f.keyType);
	if (f.bits > 0)
		line += " bits=" + std::to_string(f.bits);
	if (f.curve)
		line += " curve=" + *f.curve;
	if (f.keyId)
		line += " key_id=" + *f.keyId;
	if (f.label)
		line += " label=" + quoted(*f.label);
	if (f.subject)
		line += " subject=" + quoted(*f.subject);
	if (f.issuer)
		line += " issuer=" + quoted(*f.issuer);
	if (f.serial)
		line += " serial=" + *f.serial;
	if (f.notBefore)
		line += " not_before=" + quoted(*f.notBefore);
	if (f.endDate)
		line += " end_date=" + quoted(*f.endDate);
	if (f.sha256)
		line += " sha256=" + *f.sha256;
	return line;
}

// "%type" as a number always: the one it holds, or null beside the text
// of what is there instead.
static kvJson typeJson(const keyFacts &f)
{
	if (f.type)
		return *f.type;
	if (!f.typeNumber)
		return nullptr;
	const std::string &n = *f.typeNumber;
	if (n[0] == '-')
		return (long long)strtoll(n.c_str(), nullptr, 10);
	return (unsigned long long)strtoull(n.c_str(), nullptr, 10);
}

static std::string keyJson(const listedKey &k)
{
	kvJson obj = {{"key", k.id}};
	if (k.damaged) {
		obj["damaged"] = true;
		return jsonText(obj);
	}
	const keyFacts &f = k.facts;
	obj["type"] = typeJson(f);
	const std::pair<const char *, const std::optional<std::string> *> texts[] = {{"type_text", &f.typeText},
	    {"key_type", &f.keyType}};
	for (const auto &t : texts)
		if (*t.second)
			obj[t.first] = **t.second;
	if (f.bits > 0)
		obj["bits"] = f.bits;
	const std::pair<const char *, const std::optional<std::string> *> rest[] = {{"curve", &f.curve},
	    {"key_id", &f.keyId}, {"label", &f.label}, {"subject", &f.subject}, {"issuer", &f.issuer},
	    {"serial", &f.serial}, {"not_before", &f.notBefore}, {"end_date", &f.endDate}, {"sha256", &f.sha256}};
	for (const auto &t : rest)
		if (*t.second)
			obj[t.first] = **t.second;
	return jsonText(obj);
}

// The keys of one user, printed as they are read: a store of any size
// lists in the memory of one key.
static void listKeys(long long user, bool json)
{
	sqlite3_stmt *st = prepare("SELECT id, attrs FROM keys WHERE user = ?1 ORDER BY id");
	if (sqlite3_bind_int64(st, 1, user) != SQLITE_OK)
		sqlDie("cannot list keys");
	int rc;
	bool first = true;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
		listedKey k = {sqlite3_column_int64(st, 0), false, {}};
		nvlist_t *attrs = nullptr;
		// The blob belongs to the statement and lasts only until the next step, so it is decoded
		// within this pass. A record that cannot be decoded is listed as damaged and does not stop
		// the listing.
		if (kvRecordPublic(sqlite3_column_blob(st, 1), (size_t)sqlite3_column_bytes(st, 1), &attrs) != 0) {
			k.damaged = true;
		} else {
			k.facts = gatherFacts(attrs);
			// The facts are printed after this, so they must not point into the list freed here.
			nvlist_free(attrs);
		}
		// The comma goes in front of every object but the first, so no count is needed beforehand
		// and none trails after the last.
		if (json)
			printf("%s\n   %s", first ? "" : ",", keyJson(k).c_str());
		else
			printf("%s\n", keyLine(k).c_str());
		first = false;
	}
	if (rc != SQLITE_DONE)
		sqlDie("cannot list keys");
	sqlite3_finalize(st);
}

static void listRealm(const realmRow &r, const char *onlyUser, bool json, bool first)
{
	if (json)
		printf("%s\n {%s, \"users\": [", first ? "" : ",",
		    jsonMembers(kvJson{{"realm", r.id}, {"label", r.label}, {"default", r.isDefault}}).c_str());
	else
		printf("realm %lld %s%s\n", r.id, quoted(r.label).c_str(), r.isDefault ? " default" : "");
	bool firstUser = true;
	for (const userRow &u : allUsers(r.id)) {
		if (onlyUser != nullptr && u.name != onlyUser)
			continue;
		if (json)
			printf("%s\n  {%s, \"keys\": [", firstUser ? "" : ",", jsonMembers(kvJson{{"name", u.name}}).c_str());
		else
			printf("  user %s\n", quoted(u.name).c_str());
		listKeys(u.id, json);
		if (json)
			printf("]}");
		firstUser = false;
	}
	if (json)
		printf("]}");
}

int cmdList(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"json", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i > 2)
		usage(argv[0]);
	bool json = opts[0].set;
	openStore(store, false);
	// One read transaction: the listing is of one state of the store.
	exec("BEGIN", "cannot read the store");
	std::vector<realmRow> realms;
	const char *user = nullptr;
	if (argc - i == 0) {
		realms = allRealms();
	} else {
		realms.push_back(needRealm(argv[i]));
		user = argc - i == 2 ? argv[i + 1] : nullptr;
		if (user != nullptr)
			needUser(realms[0], user, true);
	}
	long long defaultRealm = -1;
	sqlite3_stmt *st = prepare("SELECT id FROM realms WHERE is_default = 1 ORDER BY id LIMIT 1");
	if (sqlite3_step(st) == SQLITE_ROW)
		defaultRealm = sqlite3_column_int64(st, 0);
	sqlite3_finalize(st);
	if (json)
		printf("{%s, \"realms\": [",
		    jsonMembers(kvJson{{"format", kJsonFormat},
		        {"default_realm", defaultRealm < 0 ? kvJson(nullptr) : kvJson(defaultRealm)}}).c_str());
	else if (defaultRealm < 0 && argc - i == 0)
		printf("no default realm (kvadm realm-default LABEL chooses one)\n");
	for (size_t n = 0; n < realms.size(); n++)
		listRealm(realms[n], user, json, n == 0);
	if (json)
		printf("]}\n");
	exec("COMMIT", "cannot read the store");
	closeStore();
	if (fflush(stdout) != 0 || ferror(stdout))
		die("cannot write the listing");
	return 0;
}
