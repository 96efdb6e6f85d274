// The identities of the store and of the load records, side by side.
#include <time.h>

#include <algorithm>
#include <map>

#include "status.h"

std::string isoTime(long long t)
{
	time_t tt = (time_t)t;
	struct tm tm;
	char buf[32];
	if (gmtime_r(&tt, &tm) == nullptr || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
		return std::to_string(t);
	return buf;
}

long long daysUntil(long long t, long long now)
{
	long long d = t - now;
	return d >= 0 ? d / 86400 : -((-d + 86399) / 86400);
}

std::vector<zsIdentity> joinIdentities(const zsStoreView &view, const std::vector<zsLoadRecord> &records)
{
	std::map<std::string, zsIdentity> byName;
	for (const zsStoreIdentity &s : view.identities) {
		std::string name = s.user + "@" + s.realm;
		zsIdentity &i = byName[name];
		if (i.store != nullptr)
			continue; // the first of a name is the one the loaders reach
		i.identity = name;
		i.realm = s.realm;
		i.user = s.user;
		i.store = &s;
	}
	for (const zsLoadRecord &r : records) {
		zsIdentity &i = byName[r.identity];
		i.identity = r.identity;
		i.record = &r;
		if (i.store == nullptr) {
			// USER@REALM as zel-load splits it: at the last '@'.
			size_t at = r.identity.rfind('@');
			i.user = at == std::string::npos ? r.identity : r.identity.substr(0, at);
			i.realm = at == std::string::npos ? "" : r.identity.substr(at + 1);
		}
	}
	std::vector<zsIdentity> out;
	for (auto &entry : byName) {
		zsIdentity &i = entry.second;
		const zsLoadRecord *r = i.record;
		const zsStoreIdentity *s = i.store;
		if (r != nullptr && r->loaded && s != nullptr && s->key) {
			// The key privpush would hand over now is the one loaded, and
			// the store's certificate for it (when it keeps one) too.
			bool sameKey = !r->keyId || (s->keyId && *s->keyId == *r->keyId);
			bool sameCert = !s->cert || s->cert->cert.sha256 == r->cert.sha256;
			i.matchesStore = sameKey && sameCert;
		}
		if (r != nullptr && r->loaded)
			i.current = &r->cert;
		else if (s != nullptr && s->cert)
			i.current = &s->cert->cert;
		out.push_back(i);
	}
	return out;
}
