#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvadm.h"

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
	if (command == nullptr) {
		for (const auto &s : synopsis)
			fprintf(stderr, "%s kvadm [-s STORE] %s\n", &s == synopsis ? "usage:" : "      ", s[1]);
	} else {
		bool first = true;
		for (const auto &s : synopsis)
			if (strcmp(s[0], command) == 0) {
				fprintf(stderr, "%s kvadm [-s STORE] %s\n", first ? "usage:" : "      ", s[1]);
				first = false;
			}
	}
	exit(1);
}

int parseOptions(int argc, char **argv, cmdOption *opts, size_t nopts)
{
	int i = 1;
	for (; i < argc; i++) {
		const char *a = argv[i];
		if (strcmp(a, "--") == 0)
			return i + 1;
		if (a[0] != '-' || a[1] == '\0')
			break; // the operands begin ("-" alone is one)
		if (a[1] != '-') {
			warnx("%s: unknown option %s", argv[0], a);
			usage(argv[0]);
		}
		const char *name = a + 2;
		const char *eq = strchr(name, '=');
		size_t len = eq ? (size_t)(eq - name) : strlen(name);
		cmdOption *o = nullptr;
		for (size_t k = 0; k < nopts; k++) {
			const char *n = opts[k].name;
			size_t nlen = strcspn(n, "=");
			if (nlen == len && strncmp(n, name, len) == 0)
				o = &opts[k];
		}
		if (o == nullptr) {
			warnx("%s: unknown option --%.*s", argv[0], (int)len, name);
			usage(argv[0]);
		}
		bool takesValue = strchr(o->name, '=') != nullptr;
		if (takesValue) {
			if (eq != nullptr) {
				o->value = eq + 1;
			} else if (i + 1 < argc) {
				o->value = argv[++i];
			} else {
				warnx("%s: option --%s needs a value", argv[0], name);
				usage(argv[0]);
			}
		} else if (eq != nullptr) {
			warnx("%s: option --%.*s takes no value", argv[0], (int)len, name);
			usage(argv[0]);
		} else {
			o->value = "";
		}
		o->set = true;
	}
	return i;
}
