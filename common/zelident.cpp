#include "zelitem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define LINE_SIZE 64

static char realmLine[LINE_SIZE];
static char userLine[LINE_SIZE];

void
usage(const char *prog)
{
	fprintf(stderr, "usage: %s [-R <realm>] [-U <user>] [-P <password]>\n",
	    prog);
}

/* Prompts on standard output and reads one bounded line; exits at end of input. */
static char *
promptLine(const char *prompt, char *line)
{
	fputs(prompt, stdout);
	fflush(stdout);
	if (fgets(line, LINE_SIZE, stdin) == NULL)
		exit(1);
	char *nl = strchr(line, '\n');
	if (nl != NULL)
		*nl = '\0';
	return line;
}

/*
 * Takes a private copy of a -P value and blanks the argument word, so the
 * password is not left readable in /proc/PID/cmdline. A replaced value is
 * wiped before it is released.
 */
static char *
keepPassword(char *word, char *previous)
{
	if (previous != NULL) {
		explicit_bzero(previous, strlen(previous));
		free(previous);
	}
	char *copy = strdup(word);
	if (copy == NULL) {
		perror("strdup");
		exit(1);
	}
	explicit_bzero(word, strlen(word));
	return copy;
}

/*
 * getopt(3) parses, under the POSIX rules: "+" keeps glibc from permuting
 * (parsing stops at the first word that is no option), and the leading ":"
 * silences its own diagnostics, which are worded differently; ours are
 * printed from optopt.
 */
void
zelGetIdentity(int argc, char **argv, char **realm, char **user,
    char **password)
{
	const char *prog = argv[0] != NULL ? argv[0] : "";
	int c;

	*realm = NULL;
	*user = NULL;
	*password = NULL;

	while ((c = getopt(argc, argv, "+:R:U:P:")) != -1) {
		switch (c) {
		case 'R':
			*realm = optarg;
			break;
		case 'U':
			*user = optarg;
			break;
		case 'P':
			*password = keepPassword(optarg, *password);
			break;
		case ':':
			fprintf(stderr, "%s: option requires an argument -- %c\n",
			    prog, optopt);
			usage(prog);
			exit(1);
		default:
			fprintf(stderr, "%s: illegal option -- %c\n", prog, optopt);
			usage(prog);
			exit(1);
		}
	}

	if (*realm == NULL)
		*realm = promptLine("Enter Realm Name: ", realmLine);
	if (*user == NULL)
		*user = promptLine("Enter User Name: ", userLine);
}
