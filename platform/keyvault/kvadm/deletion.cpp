// key-del, user-del and realm-del: a key, a user with their keys, or a
// realm with its users, deleted in one transaction with their index rows.
#include "commands.h"

#include <limits.h>
#include <stdio.h>

#include <strtonum.h>

#include "args.h"
#include "keyindex.h"
#include "kvstore.h"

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
