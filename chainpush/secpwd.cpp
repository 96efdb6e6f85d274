#include "secpwd.h"

#include <string.h>
#include <termios.h>

#include <plstr.h>

/* One read takes at most 199 characters and the terminator. */
#define PHRASE_SIZE 200

/*
 * Only the ECHO bit changes; every other attribute goes back as it was
 * read. TCSAFLUSH drops what was typed before the prompt (echo off) and
 * whatever followed the password line (echo on). Attributes that could not
 * be read are not written back.
 */
static void
echoOff(int fd)
{
	struct termios tio;

	if (tcgetattr(fd, &tio) != 0)
		return;
	tio.c_lflag &= ~ECHO;
	tcsetattr(fd, TCSAFLUSH, &tio);
}

/* Sets echo rather than restoring it: it is on after a read in every case. */
static void
echoOn(int fd)
{
	struct termios tio;

	if (tcgetattr(fd, &tio) != 0)
		return;
	tio.c_lflag |= ECHO;
	tcsetattr(fd, TCSAFLUSH, &tio);
}

PRBool
SEC_BlindCheckPassword(char *cp)
{
	return cp != NULL ? PR_TRUE : PR_FALSE;
}

char *
SEC_GetPassword(FILE *input, FILE *output, char *prompt,
    PRBool (*ok)(char *))
{
	char phrase[PHRASE_SIZE];
	int infd = fileno(input);

	/* The whole prompt is on the terminal before echo goes off. */
	fputs(prompt, output);
	fflush(output);

	echoOff(infd);
	char *got = fgets(phrase, sizeof phrase, input);
	/* Enter was not echoed. */
	fputs("\n", output);
	fflush(output);
	echoOn(infd);

	/* End of input or a read error before any character: no password. */
	if (got == NULL) {
		explicit_bzero(phrase, sizeof phrase);
		return NULL;
	}

	size_t n = strlen(phrase);
	if (n > 0 && phrase[n - 1] == '\n')
		phrase[n - 1] = '\0';

	char *copy = NULL;
	if ((*ok)(phrase))
		copy = PL_strdup(phrase);
	explicit_bzero(phrase, sizeof phrase);
	return copy;
}
