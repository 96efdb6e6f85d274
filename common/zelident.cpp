#include "zelitem.h"
#include "zelopt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

void
zelGetIdentity(int argc, char **argv, char **realm, char **user,
    char **password)
{
	const char *prog = argv[0] != NULL ? argv[0] : "";
	struct zelOptState st;
	int c;

	*realm = NULL;
	*user = NULL;
	*password = NULL;

	zelOptInit(&st);
	while ((c = zelGetopt(argc, argv, "R:U:P:", &st)) != -1) {
		switch (c) {
		case 'R':
			*realm = (char *)st.arg;
			break;
		case 'U':
			*user = (char *)st.arg;
			break;
		case 'P':
			*password = keepPassword((char *)st.arg, *password);
			break;
		default:
			usage(prog);
			exit(1);
		}
	}

	if (*realm == NULL)
		*realm = promptLine("Enter Realm Name: ", realmLine);
	if (*user == NULL)
		*user = promptLine("Enter User Name: ", userLine);
}
