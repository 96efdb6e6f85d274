// kvadm expiring: the certificates that end soon or have ended, from the
// public view alone, so that cron and monitoring need no password. The
// status says whether there is any, as grep's does: 0 none, 1 some, 2 when
// the report could not be made whole (a failure, or a certificate whose
// end cannot be read).
#include <limits.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <strtonum.h>

#include <keyvault.h>

#include "args.h"
#include "commands.h"
#include "jsontext.h"
#include "keyfacts.h"
#include "kvstore.h"
#include "storedkeys.h"

int warningDays(const char *text)
{
	const char *errstr;
	long long v = strtonum(text, 0, 36500, &errstr);
	if (errstr != nullptr)
		die("bad number of days %s (0 to 36500)", quoted(text).c_str());
	return (int)v;
}

struct endingCert {
	const realmRow *realm;
	std::string user;
	long long key;
	std::string subject, endDate;
	int daysLeft;
};

static bool unreadable = false;

static void findEnding(const realmRow &r, const userRow &u, int days, std::vector<endingCert> *out)
{
	for (const storedKey &k : userRecords(u.id, nullptr)) {
		if (listType(k.attrs) != KV_TYPE_CERTIFICATE)
			continue;
		keyFacts f = gatherFacts(k.attrs);
		int left = 0;
		bool ended = false;
		if (!f.endDate || !endDateDays(f.endDate->c_str(), &left, &ended)) {
			failSay("key %lld of %s in %s: a certificate without an end date that can be read", k.id,
			    quoted(u.name).c_str(), realmName(r).c_str());
			unreadable = true;
			continue;
		}
		if (ended || left < days)
			out->push_back({&r, u.name, k.id, f.subject ? *f.subject : "", *f.endDate, left});
	}
}

int cmdExpiring(const char *store, int argc, char **argv)
{
	setFailureStatus(2);
	cmdOption opts[] = {{"days=", false, nullptr}, {"json", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	if (argc - i > 2)
		usage(argv[0]);
	int days = opts[0].set ? warningDays(opts[0].value) : 30;
	bool json = opts[1].set;
	openStore(store, false);
	// One read transaction: the report is of one state of the store.
	exec("BEGIN", "cannot read the store");
	std::vector<realmRow> realms;
	if (argc - i == 0)
		realms = allRealms();
	else
		realms.push_back(needRealm(argv[i]));
	const char *onlyUser = argc - i == 2 ? argv[i + 1] : nullptr;
	if (onlyUser != nullptr)
		needUser(realms[0], onlyUser, true);
	std::vector<endingCert> ending;
	for (const realmRow &r : realms)
		for (const userRow &u : allUsers(r.id))
			if (onlyUser == nullptr || u.name == onlyUser)
				findEnding(r, u, days, &ending);
	exec("COMMIT", "cannot read the store");
	closeStore();

	if (json)
		printf("{%s, \"expiring\": [", jsonMembers(kvJson{{"format", kJsonFormat}, {"days", days}}).c_str());
	for (size_t n = 0; n < ending.size(); n++) {
		const endingCert &e = ending[n];
		if (json)
			printf("%s\n %s", n == 0 ? "" : ",",
			    jsonText(kvJson{{"realm", e.realm->label}, {"user", e.user}, {"key", e.key}, {"subject", e.subject},
			                 {"end_date", e.endDate}, {"days_left", e.daysLeft}})
			        .c_str());
		else
			printf("realm=%s user=%s key=%lld subject=%s end_date=%s days_left=%d\n", quoted(e.realm->label).c_str(),
			    quoted(e.user).c_str(), e.key, quoted(e.subject).c_str(), e.endDate.c_str(), e.daysLeft);
	}
	if (json)
		printf("]}\n");
	return unreadable ? 2 : ending.empty() ? 0 : 1;
}
