#include "args.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <keyvault.h>

#include "kvstore.h"

static const char *const synopsis[][2] = {
	{"init", "init"},
	{"realm-add", "realm-add [--default] LABEL"},
	{"realm-default", "realm-default LABEL"},
	{"user-add", "user-add [--password-stdin] [--kdf SPEC] REALM USER"},
	{"user-passwd", "user-passwd [--password-stdin] [--kdf SPEC] REALM USER"},
	{"key-import", "key-import [--password-stdin] [--replace] [--label TEXT] [--key-password-file FILE] REALM USER FILE..."},
	{"key-add", "key-add [--password-stdin] REALM USER NAME=TYPE:VALUE..."},
	{"key-add", "key-add [--password-stdin] --from LISTFILE REALM USER"},
	{"verify", "verify [--password-stdin] [--days N] [--json] [--strict] REALM USER [CERTFILE]"},
	{"expiring", "expiring [--days N] [--json] [REALM [USER]]"},
	{"list", "list [--json] [REALM [USER]]"},
	{"export", "export [--password-stdin] REALM USER [KEY...]"},
	{"relabel", "relabel [--password-stdin] REALM USER KEY TEXT"},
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

// The options, each with the commands that take it (a space before and
// after each name) and its line of help; a line of more than one is
// continued at the column of the first.
struct optionHelp {
	const char *commands;
	const char *option;
	const char *text;
};
static const optionHelp optionHelps[] = {
	{" user-add user-passwd key-import key-add verify export relabel ", "--password-stdin",
	    "passwords from standard input, one a line"},
	{" user-add user-passwd ", "--kdf SPEC",
	    "derivation of a new password: scrypt[:N:R:P] or\n"
	    "pbkdf2[:ITERATIONS]; else $KEYVAULT_KDF, else the\n"
	    "default (user-add) or the user's own (user-passwd)"},
	{" key-import ", "--label TEXT",
	    "key-import: the label of the keys stored; else a\n"
	    "PKCS #12 friendly name, else the file's name"},
	{" key-import ", "--key-password-file FILE",
	    "key-import: the password of encrypted key files,\n"
	    "the first line of FILE; else asked on the terminal"},
	{" key-add ", "--from LISTFILE", "key-add: one attribute list a line"},
	{" realm-add ", "--default", "realm-add: the new realm becomes the default"},
	{" realm-del user-del ", "--force", "realm-del, user-del: the users and keys held go too"},
	{" list verify expiring ", "--json", "list, verify, expiring: one JSON document"},
	{" verify expiring ", "--days N", "verify, expiring: the warning period (default 30)"},
	{" verify ", "--strict", "verify: a warning exits with status 3"},
	{" key-import ", "--replace", "key-import: retire the keys the user held"},
};

static void printOption(const char *option, const char *text)
{
	const int column = 20;
	int width = printf("  %s", option);
	if (width + 2 > column) {
		printf("\n");
		width = 0;
	}
	printf("%*s", column - width, "");
	for (const char *line = text; *line != '\0';) {
		size_t n = strcspn(line, "\n");
		printf("%.*s\n", (int)n, line);
		line += n;
		if (*line == '\n') {
			line++;
			printf("%*s", column, "");
		}
	}
}

// Every option (COMMAND null), or those of COMMAND with --help.
static void printOptions(const char *command)
{
	std::string word = command ? " " + std::string(command) + " " : "";
	for (const optionHelp &o : optionHelps)
		if (command == nullptr || strstr(o.commands, word.c_str()) != nullptr)
			printOption(o.option, o.text);
	if (command != nullptr)
		printOption("--help", "this text");
}

// --help and --version end kvadm with status 0, unless their text could
// not be written.
[[noreturn]] static void helpDone()
{
	if (fflush(stdout) != 0 || ferror(stdout))
		die("cannot write to standard output: %s", strerror(errno));
	failLeave(0);
}

[[noreturn]] static void showHelp(const char *command)
{
	printSynopsis(stdout, command);
	if (command == nullptr) {
		printf("       kvadm --help | --version\n"
		       "\n"
		       "Builds and looks after the key store that libkeyvault reads.\n");
		printOption("-s STORE", "the store file; else $KEYVAULT_STORE, else\n" KEYVAULT_DEFAULT_STORE);
	} else {
		printf("\n");
	}
	printOptions(command);
	if (command == nullptr)
		printf("COMMAND --help shows the synopsis and options of one command; kvadm(8)\n"
		       "tells the rest.\n");
	helpDone();
}

[[noreturn]] static void showVersion()
{
	printf("kvadm (zel) %s\n", ZEL_VERSION);
	helpDone();
}

// The options NAMES (as cmdOption names them) for getopt_long: the
// short ones' letters, and a long option each whose value is 256 plus its
// index in NAMES. getopt_long stops at the first operand ("+") and
// reports a missing value apart (":"); kvadm writes its own lines.
struct optionTable {
	std::string shorts = "+:";
	std::vector<std::string> longNames;
	std::vector<option> longs;
};

static void buildTable(const std::vector<const char *> &names, optionTable *t)
{
	t->longNames.reserve(names.size());
	for (size_t k = 0; k < names.size(); k++) {
		size_t n = strcspn(names[k], "=");
		bool takesValue = names[k][n] == '=';
		if (n == 1) {
			t->shorts += names[k][0];
			if (takesValue)
				t->shorts += ':';
			continue;
		}
		t->longNames.emplace_back(names[k], n);
		t->longs.push_back({t->longNames.back().c_str(), takesValue ? required_argument : no_argument, nullptr,
		    256 + (int)k});
	}
	t->longs.push_back({nullptr, 0, nullptr, 0});
}

// The next option of ARGV, with getopt_long's unambiguous abbreviations
// of the long ones: its index in NAMES, with *VALUE set for one that takes
// a value; -1 when the operands begin (at optind); -2 with *ERROR for a
// word that is no option of NAMES or whose value is wrong. The first call
// of a parse sets optind to 0, which starts getopt_long afresh.
static int nextOption(int argc, char **argv, const optionTable &t, const std::vector<const char *> &names,
    const char **value, std::string *error)
{
	// Every call starts at a word: a short option that takes no value (-h)
	// ends kvadm, and one that takes a value takes the rest of the word.
	int at = optind == 0 ? 1 : optind;
	const char *word = at < argc ? argv[at] : "";
	// "--=x" names no option, though getopt_long would read its empty name
	// as a prefix of every one.
	if (strncmp(word, "--=", 3) == 0) {
		*error = "unknown option " + std::string(word);
		return -2;
	}
	opterr = 0;
	int c = getopt_long(argc, argv, t.shorts.c_str(), t.longs.data(), nullptr);
	if (c == -1)
		return -1;
	bool isLong = strncmp(word, "--", 2) == 0;
	std::string shown = isLong ? std::string(word, strcspn(word, "=")) : std::string(word);
	if (c == ':') {
		*error = "option " + (optopt >= 256 ? shown : "-" + std::string(1, (char)optopt)) + " needs a value";
		return -2;
	}
	if (c == '?') {
		if (optopt >= 256)
			*error = "option " + shown + " takes no value";
		else
			*error = "unknown option " + shown;
		return -2;
	}
	*value = optarg;
	if (c >= 256)
		return c - 256;
	for (size_t k = 0; k < names.size(); k++)
		if (names[k][0] == c && strcspn(names[k], "=") == 1)
			return (int)k;
	return -2; // getopt_long returns only what the table holds
}

// The options NAMES of ARGV, in the order given, each handed to TAKE with
// its index and value as it is found (help and the version end kvadm
// there). A bad option: its line, after the name of COMMAND (null for
// kvadm's own options), then the synopsis. The index of the first operand.
static int eachOption(int argc, char **argv, const std::vector<const char *> &names, const char *command,
    const std::function<void(int k, const char *value)> &take)
{
	optionTable table;
	buildTable(names, &table);
	optind = 0;
	for (;;) {
		const char *value = nullptr;
		std::string error;
		int k = nextOption(argc, argv, table, names, &value, &error);
		if (k == -1)
			return optind;
		if (k == -2) {
			if (command != nullptr)
				failSay("%s: %s", command, error.c_str());
			else
				failSay("%s", error.c_str());
			usage(command);
		}
		take(k, value);
	}
}

int parseGlobalOptions(int argc, char **argv, const char **store)
{
	static const std::vector<const char *> names = {"s=", "h", "help", "version"};
	*store = nullptr;
	int at = eachOption(argc, argv, names, nullptr, [store](int k, const char *value) {
		if (k == 0)
			*store = value;
		else if (k == 3)
			showVersion();
		else
			showHelp(nullptr);
	});
	if (*store != nullptr && **store == '\0')
		die("empty store path");
	return at;
}

int parseOptions(int argc, char **argv, cmdOption *opts, size_t nopts)
{
	std::vector<const char *> names;
	for (size_t k = 0; k < nopts; k++)
		names.push_back(opts[k].name);
	names.push_back("help");
	return eachOption(argc, argv, names, argv[0], [&](int k, const char *value) {
		if ((size_t)k == nopts)
			showHelp(argv[0]);
		opts[k].set = true;
		opts[k].value = value;
	});
}
