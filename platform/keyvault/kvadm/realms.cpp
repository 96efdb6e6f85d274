// init and the realm commands: the store made, a realm added, the default
// realm chosen. Each change is one transaction, checked first, so that a
// failed command leaves the store as it was.
#include "commands.h"

#include <stdio.h>

#include <textescape.h>

#include "args.h"
#include "kvstore.h"
#include "store.h"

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
