// What key-import asks beyond storing its keys: the rules of --replace,
// checked before the store is opened, and which of the user's keys the
// new ones retire or are already, found in the write transaction.
#ifndef KVADM_KEYRULES_H
#define KVADM_KEYRULES_H

#include <stddef.h>

#include <string>
#include <vector>

// What key-import asks beyond storing: where each new object came from
// (beside held().keys), whether the user's keys are replaced, and the
// warnings to print once the keys are stored. With --replace, for each new
// object: the key of the user's that is it already (KEPTAS), or the earlier
// object of the files that is it (TWINOF); -1 for none.
struct importRules {
	bool replace = false;
	std::vector<std::string> sources;
	std::vector<std::string> warnings;
	std::vector<long long> keptAs;
	std::vector<long long> twinOf;
};

// --replace takes one private key, its certificate, valid now, and the
// chain: anything else dies here, before the store is opened. The
// certificate's index in held().keys.
size_t checkReplacement(const importRules &rules);
// A warning in RULES for each certificate of held().keys out of its dates,
// but the one at SKIP (checkReplacement()'s).
void warnOutOfDate(importRules *rules, size_t skip);

// In the open write transaction, for the user USERID: --replace's keys
// retired (keptAs and twinOf set), or, without it, the keys the user holds
// already left out of held().keys; a line for each in LINES.
void retireKeys(long long userId, importRules *rules, std::vector<std::string> *lines);
void leaveOutHeld(long long userId, importRules *rules, std::vector<std::string> *lines);

#endif

