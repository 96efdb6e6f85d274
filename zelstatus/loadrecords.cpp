// The load records zel-load writes: read, never made. A host where nothing
// was loaded yet has no state folder, and that is no error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <boundedfile.h>
#include <statedir.h>
#include <textescape.h>

#include "status.h"

using nlohmann::json;

namespace {

// A record is a few hundred bytes; a file far past that is no record.
const size_t kMaxRecord = 64 * 1024;

bool isHex(const std::string &s)
{
	return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isxdigit((unsigned char)c) != 0; });
}

std::string lower(std::string s)
{
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

bool getInt(const json &o, const char *name, long long *out)
{
	auto it = o.find(name);
	if (it == o.end() || !it->is_number_integer())
		return false;
	*out = it->get<long long>();
	return true;
}

bool getText(const json &o, const char *name, std::string *out)
{
	auto it = o.find(name);
	if (it == o.end() || !it->is_string())
		return false;
	*out = it->get<std::string>();
	return true;
}

// The record in TEXT, named NAME (without ".json"): the contract of
// zel-load's writer, checked member by member. Empty, or what is wrong.
std::string parseRecord(const std::string &text, const std::string &name, zsLoadRecord *r)
{
	json doc = json::parse(text, nullptr, false);
	if (doc.is_discarded() || !doc.is_object())
		return "not JSON";
	long long format = 0;
	if (!getInt(doc, "format", &format) || format != 1)
		return "not of format 1";
	if (!getText(doc, "identity", &r->identity) || r->identity != name)
		return "not the record of the identity it is named after";
	auto s = doc.find("last_success");
	if (s == doc.end())
		return "no last_success";
	if (!s->is_null()) {
		if (!s->is_object() || !getInt(*s, "time", &r->loadedAt) || !getText(*s, "target", &r->target))
			return "a last_success without its time or target";
		auto c = s->find("certificate");
		zsCertificate &cert = r->cert;
		if (c == s->end() || !c->is_object() || !getText(*c, "sha256", &cert.sha256) || !isHex(cert.sha256) ||
		    !getText(*c, "subject", &cert.subject) || !getText(*c, "issuer", &cert.issuer) ||
		    !getText(*c, "serial", &cert.serial) || !isHex(cert.serial) ||
		    !getInt(*c, "not_before", &cert.notBefore) || !getInt(*c, "not_after", &cert.notAfter))
			return "a certificate without all of its facts";
		cert.sha256 = lower(cert.sha256);
		cert.serial = lower(cert.serial);
		auto k = s->find("key_id");
		if (k != s->end() && k->is_string())
			r->keyId = lower(k->get<std::string>());
		getText(*s, "rehearsal", &r->rehearsal);
		r->loaded = true;
	}
	auto a = doc.find("last_attempt");
	if (a != doc.end() && !a->is_null()) {
		auto ok = a->find("ok");
		if (!a->is_object() || !getInt(*a, "time", &r->attemptAt) || ok == a->end() || !ok->is_boolean())
			return "a last_attempt without its time or outcome";
		r->attempted = true;
		r->attemptOk = ok->get<bool>();
		if (!r->attemptOk)
			getText(*a, "line", &r->attemptLine);
	}
	return "";
}

bool missing(int dirfd, const char *name, std::string *why)
{
	struct stat st;
	if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
		return false;
	if (errno != ENOENT)
		*why = strerror(errno);
	return true;
}

} // namespace

int readLoadRecords(const char *stateDir, std::vector<zsLoadRecord> *out, std::vector<std::string> *problems,
    std::string *why)
{
	if (missing(AT_FDCWD, stateDir, why))
		return why->empty() ? 0 : -1;
	int state = openStateDir(stateDir, why);
	if (state < 0)
		return -1;
	if (missing(state, "loaded", why)) {
		close(state);
		return why->empty() ? 0 : -1;
	}
	int loaded = openStateSubdir(state, "loaded", why);
	close(state);
	if (loaded < 0) {
		*why = "loaded: " + *why;
		return -1;
	}
	DIR *d = fdopendir(loaded);
	if (d == nullptr) {
		*why = std::string("loaded: ") + strerror(errno);
		close(loaded);
		return -1;
	}
	std::vector<std::string> names;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		// Temporary files of a writer begin with a dot.
		if (n[0] != '.' && n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0)
			names.push_back(n);
	}
	std::sort(names.begin(), names.end());
	for (const std::string &n : names) {
		std::vector<unsigned char> bytes;
		boundedFault fault;
		std::string where = "loaded/" + escapeControls(n.c_str());
		int rc = readBoundedFile(dirfd(d), n.c_str(), O_NOFOLLOW, kMaxRecord, &bytes, &fault);
		if (rc != 0) {
			problems->push_back(where + ": " +
			                    (rc == BOUNDED_NOT_REGULAR   ? std::string(fileKindOf(fault.mode))
			                        : rc == BOUNDED_TOO_LARGE ? std::string("too large for a load record")
			                                                  : std::string(strerror(fault.err))));
			continue;
		}
		zsLoadRecord r;
		std::string wrong = parseRecord(std::string(bytes.begin(), bytes.end()), n.substr(0, n.size() - 5), &r);
		if (!wrong.empty()) {
			problems->push_back(where + ": " + wrong);
			continue;
		}
		out->push_back(r);
	}
	closedir(d);
	return 0;
}
