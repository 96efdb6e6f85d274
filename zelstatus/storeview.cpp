// The store's public view, through kvadm list --json: the listing needs no
// password, and its document is the store's published form.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <ownfolder.h>

#include "child.h"
#include "status.h"

using nlohmann::json;

namespace {

// More than any store of a host lists; a listing past it is refused, not
// parsed without a bound.
const size_t kMaxListing = 256u << 20;

// "2027-01-01T00:00:00Z" as Unix seconds; false for anything else.
bool parseIsoTime(const std::string &s, long long *out)
{
	struct tm tm = {};
	const char *end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
	if (end == nullptr || *end != '\0')
		return false;
	*out = (long long)timegm(&tm);
	return true;
}

std::string text(const json &o, const char *name)
{
	auto it = o.find(name);
	return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optionalText(const json &o, const char *name)
{
	auto it = o.find(name);
	if (it == o.end() || !it->is_string())
		return std::nullopt;
	return it->get<std::string>();
}

// A certificate's facts from its listing; false when its dates are missing
// (a certificate stored before they were kept) or cannot be read.
bool certificateOf(const json &k, zsCertificate *c)
{
	c->sha256 = text(k, "sha256");
	c->subject = text(k, "subject");
	c->issuer = text(k, "issuer");
	c->serial = text(k, "serial");
	return parseIsoTime(text(k, "not_before"), &c->notBefore) && parseIsoTime(text(k, "end_date"), &c->notAfter);
}

int parseListing(const std::string &out, zsStoreView *view, std::string *why)
{
	json doc = json::parse(out, nullptr, false);
	if (doc.is_discarded() || !doc.is_object() || !doc.contains("realms") || !doc["realms"].is_array()) {
		*why = "kvadm list --json gave no listing that can be read";
		return -1;
	}
	std::vector<std::string> seen;
	for (const json &r : doc["realms"]) {
		std::string realm = text(r, "label");
		// The loaders take the first realm of a label; a later one of the
		// same label is out of their reach.
		bool shadowed = false;
		for (const std::string &s : seen)
			shadowed = shadowed || s == realm;
		seen.push_back(realm);
		if (!r.contains("users") || !r["users"].is_array())
			continue;
		for (const json &u : r["users"]) {
			zsStoreIdentity id;
			id.realm = realm;
			id.user = text(u, "name");
			if (!u.contains("keys") || !u["keys"].is_array())
				continue;
			std::vector<zsStoredCertificate> certs;
			for (const json &k : u["keys"]) {
				if (!k.is_object() || !k.contains("type") || !k["type"].is_number_integer() ||
				    !k.contains("key") || !k["key"].is_number_integer())
					continue;
				long long type = k["type"].get<long long>();
				if (type == 4 && !id.key) {
					id.key = k["key"].get<long long>();
					id.keyId = optionalText(k, "key_id");
				} else if (type == 2) {
					zsStoredCertificate c;
					c.realm = realm;
					c.user = id.user;
					c.key = k["key"].get<long long>();
					c.keyId = optionalText(k, "key_id");
					if (certificateOf(k, &c.cert))
						certs.push_back(c);
				}
			}
			for (const zsStoredCertificate &c : certs) {
				if (!id.cert && id.keyId && c.keyId == id.keyId)
					id.cert = c;
				view->certificates.push_back(c);
			}
			if (!shadowed && (id.key || !certs.empty()))
				view->identities.push_back(id);
		}
	}
	return 0;
}

} // namespace

int readStoreView(const char *store, zsStoreView *view, std::string *why)
{
	std::string folder;
	if (ownFolder(&folder, why) != 0) {
		*why = "/proc/self/exe: " + *why;
		return -1;
	}
	std::string kvadm = folder + "/kvadm";
	std::vector<std::string> args = {kvadm};
	if (store != nullptr)
		args.insert(args.end(), {"-s", store});
	args.insert(args.end(), {"list", "--json"});
	std::vector<std::string> env = childEnvironment();
	const char *named = getenv("KEYVAULT_STORE");
	if (store == nullptr && named != nullptr && *named != '\0')
		env.push_back(std::string("KEYVAULT_STORE=") + named);
	zsFinished f;
	int err = runChild(args, env, kMaxListing, &f);
	if (err != 0) {
		*why = kvadm + ": " + strerror(err);
		return -1;
	}
	if (f.tooLarge) {
		*why = "kvadm list --json: a listing of more than 256 MiB";
		return -1;
	}
	if (f.status != 0) {
		std::string line = lastLine(f.err);
		if (line.rfind("kvadm: ", 0) == 0)
			line.erase(0, 7);
		*why = line.empty() ? "kvadm list failed with status " + std::to_string(f.status) : line;
		return -1;
	}
	return parseListing(f.out, view, why);
}
