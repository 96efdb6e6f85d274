// The JSON document of zel-status (docs/schema/zel-status.schema.json).
#include <stdio.h>

#include <nlohmann/json.hpp>

#include "report.h"

using nlohmann::ordered_json;

static ordered_json certificateJson(const zsCertificate &c)
{
	return {{"sha256", c.sha256}, {"subject", c.subject}, {"issuer", c.issuer}, {"serial", c.serial},
	    {"not_before", c.notBefore}, {"not_after", c.notAfter}};
}

static ordered_json optionalText(const std::optional<std::string> &s)
{
	return s ? ordered_json(*s) : ordered_json(nullptr);
}

void printJson(const zsStoreView &view, const std::vector<zsIdentity> &ids, long long now)
{
	ordered_json doc = {{"format", 1}, {"time", now}};
	ordered_json list = ordered_json::array();
	for (const zsIdentity &i : ids) {
		ordered_json o = {{"identity", i.identity}, {"realm", i.realm}, {"user", i.user}};
		const zsLoadRecord *r = i.record;
		if (r != nullptr && r->loaded)
			o["loaded"] = {{"time", r->loadedAt}, {"target", r->target}, {"certificate", certificateJson(r->cert)},
			    {"key_id", optionalText(r->keyId)}, {"rehearsal", r->rehearsal}};
		else
			o["loaded"] = nullptr;
		if (r != nullptr && r->attempted) {
			o["last_attempt"] = {{"time", r->attemptAt}, {"ok", r->attemptOk}};
			if (!r->attemptOk)
				o["last_attempt"]["line"] = r->attemptLine;
		} else {
			o["last_attempt"] = nullptr;
		}
		const zsStoreIdentity *s = i.store;
		if (s != nullptr && s->key) {
			o["store"] = {{"key", *s->key}, {"key_id", optionalText(s->keyId)}};
			if (s->cert) {
				ordered_json c = {{"key", s->cert->key}};
				c.update(certificateJson(s->cert->cert));
				o["store"]["certificate"] = c;
			} else {
				o["store"]["certificate"] = nullptr;
			}
		} else {
			o["store"] = nullptr;
		}
		o["matches_store"] = i.matchesStore;
		o["days_left"] = i.current ? ordered_json(daysUntil(i.current->notAfter, now)) : ordered_json(nullptr);
		list.push_back(o);
	}
	doc["identities"] = list;
	ordered_json certs = ordered_json::array();
	for (const zsStoredCertificate &c : view.certificates) {
		ordered_json o = {{"realm", c.realm}, {"user", c.user}, {"key", c.key}, {"key_id", optionalText(c.keyId)}};
		o.update(certificateJson(c.cert));
		certs.push_back(o);
	}
	doc["certificates"] = certs;
	// ASCII alone, and a byte that is not UTF-8 as U+FFFD: outside text
	// reaches no terminal raw and every parser reads the document.
	printf("%s\n", doc.dump(1, ' ', true, ordered_json::error_handler_t::replace).c_str());
}
