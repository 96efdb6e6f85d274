#include "args.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvstore.h"
#include "messages.h"

static const char *const synopsis[][2] = {
	{"init", "init"},
	{"realm-add", "realm-add [--default] LABEL"},
	{"user-add", "user-add [--password-stdin] [--kdf SPEC] REALM USER"},
	{"key-import", "key-import [--password-stdin] [--label TEXT] REALM USER FILE..."},
	{"key-add", "key-add [--password-stdin] REALM USER NAME=TYPE:VALUE..."},
	{"key-add", "key-add [--password-stdin] --from LISTFILE REALM USER"},
	{"list", "list [REALM [USER]]"},
	{"key-del", "key-del REALM USER ID"},
	{"user-del", "user-del REALM USER"},
	{"realm-del", "realm-del REALM"},
};

void usage(const char *command)
{
	bool first = true;
	for (const auto &s : synopsis)
		if (command == nullptr || strcmp(s[0], command) == 0) {
			fprintf(stderr, "%s kvadm [-s STORE] %s\n", first ? "usage:" : "      ", s[1]);
			first = false;
		}
	fail();
}

// The name of the long option in the word "--NAME" or "--NAME=VALUE".
static std::string longName(const char *word)
{
	return std::string(word + 2, strcspn(word + 2, "="));
}

// getopt_long() takes any unambiguous prefix of a name; we take a name
// only whole, as we always have.
static bool givenWhole(const char *word, const char *name)
{
	return strncmp(word, "--", 2) == 0 && longName(word) == std::string(name, strcspn(name, "="));
}

int parseGlobalOptions(int argc, char **argv, const char **store)
{
	static const struct option longOpts[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
	*store = nullptr;
	opterr = 0;
	optind = 0; // a fresh scan
	for (;;) {
		int at = optind == 0 ? 1 : optind;
		int c = getopt_long(argc, argv, "+:s:h", longOpts, nullptr);
		if (c == -1)
			break;
		if (c == 'h' && argv[at][1] == '-' && !givenWhole(argv[at], "help"))
			c = '?';
		switch (c) {
		case 's':
			*store = optarg;
			break;
		case 'h':
			usage(nullptr);
		case ':':
			warnx("option -%c needs a value", optopt);
			usage(nullptr);
		default:
			warnx("unknown option %s", argv[at][1] == '-' ? ("--" + longName(argv[at])).c_str() : argv[at]);
			usage(nullptr);
		}
	}
	if (*store != nullptr && **store == '\0')
		die("empty store path");
	return optind;
}

int parseOptions(int argc, char **argv, cmdOption *opts, size_t nopts)
{
	// Values past the characters: no short option can clash with them.
	const int firstVal = 0x100;
	std::vector<struct option> longOpts;
	std::vector<std::string> names;
	names.reserve(nopts);
	for (size_t k = 0; k < nopts; k++) {
		const char *n = opts[k].name;
		size_t len = strcspn(n, "=");
		names.emplace_back(n, len);
		longOpts.push_back({names.back().c_str(), n[len] == '=' ? required_argument : no_argument, nullptr,
		    firstVal + (int)k});
	}
	longOpts.push_back({nullptr, 0, nullptr, 0});
	opterr = 0;
	optind = 0;
	for (;;) {
		int at = optind == 0 ? 1 : optind;
		int c = getopt_long(argc, argv, "+:", longOpts.data(), nullptr);
		if (c == -1)
			return optind;
		size_t k = (size_t)(c - firstVal);
		bool prefix = c >= firstVal && !givenWhole(argv[at], opts[k].name);
		if (c >= firstVal && !prefix) {
			opts[k].set = true;
			opts[k].value = optarg;
			continue;
		}
		if (c == ':') {
			warnx("%s: option --%s needs a value", argv[0], names[(size_t)(optopt - firstVal)].c_str());
		} else if (!prefix && optopt >= firstVal) {
			warnx("%s: option --%s takes no value", argv[0], names[(size_t)(optopt - firstVal)].c_str());
		} else {
			std::string word = argv[at][1] == '-' ? "--" + longName(argv[at]) : argv[at];
			warnx("%s: unknown option %s", argv[0], word.c_str());
		}
		usage(argv[0]);
	}
}
