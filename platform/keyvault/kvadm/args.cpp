#include "args.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <keyvault.h>

#include "kvstore.h"
#include "messages.h"

static const char *const synopsis[][2] = {
	{"init", "init"},
	{"realm-add", "realm-add [--default] LABEL"},
	{"realm-default", "realm-default LABEL"},
	{"user-add", "user-add [--password-stdin] [--kdf SPEC] REALM USER"},
	{"user-passwd", "user-passwd [--password-stdin] [--kdf SPEC] REALM USER"},
	{"key-import", "key-import [--password-stdin] [--label TEXT] [--key-password-file FILE] REALM USER FILE..."},
	{"key-add", "key-add [--password-stdin] REALM USER NAME=TYPE:VALUE..."},
	{"key-add", "key-add [--password-stdin] --from LISTFILE REALM USER"},
	{"verify", "verify [--password-stdin] REALM USER [CERTFILE]"},
	{"list", "list [--json] [REALM [USER]]"},
	{"key-del", "key-del REALM USER ID"},
	{"user-del", "user-del [--force] REALM USER"},
	{"realm-del", "realm-del [--force] REALM"},
};

static void printSynopsis(FILE *to, const char *command)
{
	bool first = true;
	for (const auto &s : synopsis)
		if (command == nullptr || strcmp(s[0], command) == 0) {
			fprintf(to, "%s kvadm [-s STORE] %s\n", first ? "usage:" : "      ", s[1]);
			first = false;
		}
}

void usage(const char *command)
{
	printSynopsis(stderr, command);
	fail();
}

// What --help adds to the synopsis of every command.
static const char helpText[] =
    "       kvadm --help | --version\n"
    "\n"
    "Builds and looks after the key store that libkeyvault reads.\n"
    "  -s STORE          the store file; else $KEYVAULT_STORE, else\n"
    "                    " KEYVAULT_DEFAULT_STORE "\n"
    "  --password-stdin  passwords from standard input, one a line\n"
    "  --kdf SPEC        derivation of a new password: scrypt[:N:R:P] or\n"
    "                    pbkdf2[:ITERATIONS]; else $KEYVAULT_KDF, else the\n"
    "                    default (user-add) or the user's own (user-passwd)\n"
    "  --label TEXT      key-import: the label of the keys stored\n"
    "  --key-password-file FILE\n"
    "                    key-import: the password of encrypted key files,\n"
    "                    the first line of FILE; else asked on the terminal\n"
    "  --from LISTFILE   key-add: one attribute list a line\n"
    "  --force           realm-del, user-del: the users and keys held go too\n"
    "  --json            list: one JSON document\n"
    "COMMAND --help shows the synopsis of one command; kvadm(8) tells the rest.\n";

// --help and --version end kvadm with status 0, unless their text could
// not be written.
[[noreturn]] static void helpDone()
{
	if (fflush(stdout) != 0 || ferror(stdout))
		die("cannot write to standard output: %s", strerror(errno));
	exit(finish(0));
}

[[noreturn]] static void showHelp(const char *command)
{
	printSynopsis(stdout, command);
	if (command == nullptr)
		fputs(helpText, stdout);
	helpDone();
}

[[noreturn]] static void showVersion()
{
	printf("kvadm (zel) %s\n", ZEL_VERSION);
	helpDone();
}

// The name of the long option in the word "--NAME" or "--NAME=VALUE".
static std::string longName(const char *word)
{
	return std::string(word + 2, strcspn(word + 2, "="));
}

// getopt_long() takes any unambiguous prefix of a name; we take a name
// only whole, so that a new option never changes what a word means.
static bool givenWhole(const char *word, const char *name)
{
	return strncmp(word, "--", 2) == 0 && longName(word) == std::string(name, strcspn(name, "="));
}

int parseGlobalOptions(int argc, char **argv, const char **store)
{
	static const struct option longOpts[] = {{"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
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
		if (c == 'V' && !givenWhole(argv[at], "version"))
			c = '?';
		switch (c) {
		case 's':
			*store = optarg;
			break;
		case 'h':
			showHelp(nullptr);
		case 'V':
			showVersion();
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
	const int helpVal = firstVal - 1;
	std::vector<struct option> longOpts = {{"help", no_argument, nullptr, helpVal}};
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
		if (c == helpVal) {
			if (givenWhole(argv[at], "help"))
				showHelp(argv[0]);
			c = '?'; // a prefix of it
			optopt = 0;
		}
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
