#include "config.h"

#include <string.h>

namespace {

const char kBlanks[] = " \t";

} // namespace

std::vector<std::string> linesOf(const std::string &text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(pos, end - pos));
		pos = end + 1;
	}
	return lines;
}

int parseConfig(const std::string &path, const std::string &text, const std::string &lineage,
    const std::string &name, rnConfig *c, std::string *why)
{
	*c = rnConfig();
	bool inOurs = false, inAny = false;
	int n = 0;
	for (const std::string &line : linesOf(text)) {
		n++;
		if (line.empty() || line[0] == '#')
			continue;
		std::string where = path + ":" + std::to_string(n) + ": ";
		size_t k = line.find_first_of(kBlanks);
		std::string key = line.substr(0, k);
		size_t v = k == std::string::npos ? std::string::npos : line.find_first_not_of(kBlanks, k);
		std::string value = v == std::string::npos ? "" : line.substr(v);
		if (value.empty()) {
			*why = where + "\"" + key + "\" has no value";
			return -1;
		}
		if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
			*why = where + "a NUL byte";
			return -1;
		}
		if (key == "lineage") {
			inOurs = false;
			inAny = true;
			if (!c->found && (value == lineage || value == name))
				c->found = inOurs = true;
			continue;
		}
		if (key == "programs" || key == "state-dir") {
			if (inAny) {
				*why = where + "\"" + key + "\" belongs before the first lineage";
				return -1;
			}
			(key == "programs" ? c->programs : c->stateDir) = value;
			continue;
		}
		std::string *slot = nullptr;
		if (key == "identity")
			slot = &c->identity;
		else if (key == "nss-dir")
			slot = &c->nssDir;
		else if (key == "store")
			slot = &c->store;
		else if (key == "token-password-file")
			slot = &c->tokenPasswordFile;
		else if (key == "store-password-file")
			slot = &c->storePasswordFile;
		else if (key == "ca-file")
			slot = &c->caFile;
		else if (key == "host")
			slot = &c->host;
		else if (key == "softhsm2-conf")
			slot = &c->hsmConf;
		else if (key == "spool")
			slot = &c->spool;
		if (!slot) {
			*why = where + "unknown key \"" + key + "\"";
			return -1;
		}
		if (!inAny) {
			*why = where + "\"" + key + "\" outside a lineage stanza";
			return -1;
		}
		if (inOurs)
			*slot = value;
	}
	return 0;
}
