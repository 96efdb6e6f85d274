// The renewal journal's record: the intent, as JSON, and the names of the
// files a journal takes. Its recovery is recovery.cpp.
#include "journal.h"

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include <strtonum.h>

#include "mirror.h"

namespace {

std::string hexOf(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

bool bytesOf(const std::string &hex, std::string *out)
{
	if (hex.size() % 2)
		return false;
	out->clear();
	for (size_t i = 0; i < hex.size(); i += 2) {
		const char pair[5] = {'0', 'x', hex[i], hex[i + 1], 0};
		const char *bad = nullptr;
		unsigned long long v = strtounum(pair, 0xff, &bad);
		if (bad)
			return false;
		*out += char(v);
	}
	return true;
}

} // namespace

std::vector<std::string> nssFileNames()
{
	std::vector<std::string> names;
	for (const char *db : {"cert9.db", "key4.db", "cert8.db", "key3.db", "secmod.db"})
		for (const char *suffix : {"", "-journal", "-wal", "-shm"})
			names.push_back(std::string(db) + suffix);
	names.push_back("pkcs11.txt");
	return names;
}

std::vector<std::string> storeFileNames(const std::string &store)
{
	std::string base = store.substr(store.rfind('/') + 1);
	return {base, base + "-journal", base + "-wal", base + "-shm"};
}

bool identityIsFileName(const std::string &id)
{
	if (id.empty() || id[0] == '.' || id.size() > 200)
		return false;
	for (unsigned char c : id)
		if (c == '/' || c < 0x20 || c == 0x7f)
			return false;
	return true;
}

std::string journalText(const rnJournal &j)
{
	nlohmann::json doc = {
	    {"format", 1},
	    {"identity", j.identity},
	    {"lineage", j.lineage},
	    {"step", j.step},
	    {"nss_dir", j.nssDir},
	    {"token_dir", j.tokenDir},
	    {"store", j.store},
	    {"old_certificate", hexOf(j.oldCert)},
	    {"new_certificate", hexOf(j.newCert)},
	};
	return doc.dump(1) + "\n";
}

int parseJournal(const std::string &text, rnJournal *j, std::string *why)
{
	nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
	try {
		if (doc.is_discarded() || doc.at("format").get<int>() != 1)
			throw std::runtime_error("");
		j->identity = doc.at("identity").get<std::string>();
		j->lineage = doc.at("lineage").get<std::string>();
		j->step = doc.at("step").get<std::string>();
		j->nssDir = doc.at("nss_dir").get<std::string>();
		j->tokenDir = doc.at("token_dir").get<std::string>();
		j->store = doc.at("store").get<std::string>();
		if (!bytesOf(doc.at("old_certificate").get<std::string>(), &j->oldCert) ||
		    !bytesOf(doc.at("new_certificate").get<std::string>(), &j->newCert))
			throw std::runtime_error("");
	} catch (const std::exception &) {
		*why = "intent.json: not a journal of this program";
		return -1;
	}
	if (j->nssDir[0] != '/' || j->store[0] != '/' || (!j->tokenDir.empty() && j->tokenDir[0] != '/')) {
		*why = "intent.json: a path that is not absolute";
		return -1;
	}
	return 0;
}

int writeIntent(int journalIdFd, const rnJournal &j, std::string *why)
{
	return writeFileAtomic(journalIdFd, "intent.json", journalText(j), why);
}
