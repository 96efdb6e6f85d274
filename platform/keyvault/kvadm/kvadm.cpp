#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvadm.h"

static void vwarnx(const char *fmt, va_list ap)
{
	fputs("kvadm: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
}

void warnx(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarnx(fmt, ap);
	va_end(ap);
}

void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vwarnx(fmt, ap);
	va_end(ap);
	fail();
}

std::string quoted(const std::string &s)
{
	std::string q = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			q += '\\';
			q += (char)c;
		} else if (c >= 0x20 && c < 0x7f) {
			q += (char)c;
		} else {
			char esc[5];
			snprintf(esc, sizeof esc, "\\x%02x", c);
			q += esc;
		}
	}
	return q + "\"";
}

struct command {
	const char *name;
	int (*run)(const char *store, int argc, char **argv);
};

static const command commands[] = {
	{"init", cmdInit},
	{"realm-add", cmdRealmAdd},
	{"user-add", cmdUserAdd},
	{"key-import", cmdKeyImport},
	{"key-add", cmdKeyAdd},
	{"list", cmdList},
	{"key-del", cmdKeyDel},
	{"user-del", cmdUserDel},
	{"realm-del", cmdRealmDel},
};

int main(int argc, char **argv)
{
	// Journals and new stores get no bits for others, whatever the caller's mask.
	umask(077);
	const char *store = nullptr;
	int i = 1;
	for (; i < argc && argv[i][0] == '-'; i++) {
		if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
			store = argv[++i];
		} else if (strncmp(argv[i], "-s", 2) == 0 && argv[i][2] != '\0') {
			store = argv[i] + 2;
		} else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
			usage(nullptr);
		} else if (strcmp(argv[i], "--") == 0) {
			i++;
			break;
		} else {
			warnx("unknown option %s", argv[i]);
			usage(nullptr);
		}
	}
	if (store != nullptr && *store == '\0')
		die("empty store path");
	if (i >= argc)
		usage(nullptr);
	for (const command &c : commands)
		if (strcmp(argv[i], c.name) == 0)
			return c.run(store, argc - i, argv + i);
	warnx("unknown command %s", argv[i]);
	usage(nullptr);
}
