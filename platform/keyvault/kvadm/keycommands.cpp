// key-add and key-import: the keys of the command line, a list file or
// key files, checked whole before the store is opened, then stored.
#include "commands.h"

#include <string.h>

#include <openssl/crypto.h>

#include <keyconv.h>

#include "args.h"
#include "keyimport.h"
#include "keyrules.h"
#include "keystoring.h"
#include "kvstore.h"
#include "parked.h"
#include "password.h"
#include "rawlist.h"

int cmdKeyAdd(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"from=", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 2);
	bool fromFile = opts[1].set;
	if (fromFile ? argc - i != 2 : argc - i < 3)
		usage(argv[0]);
	std::vector<nvlist_t *> &keys = held().keys;
	if (fromFile) {
		return storeKeys(store, argv[i], argv[i + 1], opts[0].set, nullptr, opts[1].value);
	} else {
		std::vector<std::string> words(argv + i + 2, argv + argc);
		nvlist_t *l = nullptr;
		int rc = rawList(words, "", &l);
		for (std::string &w : words)
			OPENSSL_cleanse(&w[0], w.size());
		// Key material on the command line shows in the process table:
		// at least keep it there no longer than needed.
		for (int k = i + 2; k < argc; k++)
			OPENSSL_cleanse(argv[k], strlen(argv[k]));
		if (rc != 0)
			fail();
		keys.push_back(l);
	}
	return storeKeys(store, argv[i], argv[i + 1], opts[0].set);
}

int cmdKeyImport(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"label=", false, nullptr},
	    {"key-password-file=", false, nullptr}, {"replace", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 4);
	if (argc - i < 3)
		usage(argv[0]);
	if (opts[2].set && loadFilePassword(opts[2].value) != 0)
		fail();
	importRules rules;
	rules.replace = opts[3].set;
	std::vector<nvlist_t *> &keys = held().keys;
	// One budget for every derivation of every file (keycost.h).
	keyCost cost;
	for (int k = i + 2; k < argc; k++) {
		std::string label;
		if (opts[1].set) {
			label = opts[1].value;
		} else {
			const char *slash = strrchr(argv[k], '/');
			label = slash ? slash + 1 : argv[k];
		}
		if (importFile(argv[k], label.c_str(), &keys, &cost, opts[1].set) != 0)
			fail();
		rules.sources.resize(keys.size(), argv[k]);
	}
	size_t leaf = rules.replace ? checkReplacement(rules) : keys.size();
	warnOutOfDate(&rules, leaf);
	// The frames that read the files and took their keys apart are gone;
	// what they left of the keys' parts goes before a password is asked.
	wipeStackBelow();
	return storeKeys(store, argv[i], argv[i + 1], opts[0].set, &rules);
}
