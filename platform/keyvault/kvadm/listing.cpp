// kvadm list: realms, users and keys, from the public attributes alone.
#include <stdio.h>
#include <string.h>

#include <keyvault.h>

#include "args.h"
#include "commands.h"
#include "keyimport.h"
#include "kvstore.h"
#include "messages.h"
#include "record.h"

// "%type=4" for the uint32 it should be; another integer type shows as
// TYPE:VALUE, as key-add takes it, and a missing one as "-".
static std::string typeText(nvlist_t *attrs)
{
	uint32_t u32;
	if (nvlist_lookup_uint32(attrs, KV_ATTR_TYPE, &u32) == 0)
		return std::to_string(u32);
	nvpair_t *p = nullptr;
	if (nvlist_lookup_nvpair(attrs, KV_ATTR_TYPE, &p) != 0)
		return "-";
	int32_t i32;
	uint64_t u64;
	int64_t i64;
	if (nvpair_value_int32(p, &i32) == 0)
		return "int32:" + std::to_string(i32);
	if (nvpair_value_uint64(p, &u64) == 0)
		return "uint64:" + std::to_string(u64);
	if (nvpair_value_int64(p, &i64) == 0)
		return "int64:" + std::to_string(i64);
	return "?";
}

static void listKeys(long long user)
{
	sqlite3_stmt *st = prepare("SELECT id, attrs FROM keys WHERE user = ?1 ORDER BY id");
	if (sqlite3_bind_int64(st, 1, user) != SQLITE_OK)
		sqlDie("cannot list keys");
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
		long long id = sqlite3_column_int64(st, 0);
		nvlist_t *attrs = nullptr;
		if (kvRecordPublic(sqlite3_column_blob(st, 1), (size_t)sqlite3_column_bytes(st, 1), &attrs) != 0) {
			printf("    key %lld damaged\n", id);
			continue;
		}
		std::string line = "    key " + std::to_string(id) + " %type=" + typeText(attrs);
		const char *s = nullptr;
		if (nvlist_lookup_string(attrs, KV_ATTR_KEY_TYPE, &s) == 0)
			line += " key_type=" + quoted(s);
		int bits = keyBits(attrs);
		if (bits > 0)
			line += " bits=" + std::to_string(bits);
		if (nvlist_lookup_string(attrs, KV_ATTR_LABEL, &s) == 0)
			line += " label=" + quoted(s);
		printf("%s\n", line.c_str());
		nvlist_free(attrs);
	}
	if (rc != SQLITE_DONE)
		sqlDie("cannot list keys");
	sqlite3_finalize(st);
}

static void listRealm(const realmRow &r, const char *onlyUser)
{
	printf("realm %lld %s%s\n", r.id, quoted(r.label).c_str(), r.isDefault ? " default" : "");
	for (const userRow &u : allUsers(r.id)) {
		if (onlyUser != nullptr && u.name != onlyUser)
			continue;
		printf("  user %s\n", quoted(u.name).c_str());
		listKeys(u.id);
	}
}

int cmdList(const char *store, int argc, char **argv)
{
	int i = parseOptions(argc, argv, nullptr, 0);
	if (argc - i > 2)
		usage(argv[0]);
	openStore(store, false);
	// One read transaction: the listing is of one state of the store.
	exec("BEGIN", "cannot read the store");
	if (argc - i == 0) {
		for (const realmRow &r : allRealms())
			listRealm(r, nullptr);
	} else {
		realmRow r = needRealm(argv[i]);
		const char *user = argc - i == 2 ? argv[i + 1] : nullptr;
		if (user != nullptr)
			needUser(r, user, true);
		listRealm(r, user);
	}
	exec("COMMIT", "cannot read the store");
	closeStore();
	if (fflush(stdout) != 0 || ferror(stdout))
		die("cannot write the listing");
	return 0;
}
