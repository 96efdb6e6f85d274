#include "secutil.h"
#include "secpwd.h"

#include <stdio.h>
#include <string.h>

#include <textescape.h>

/* The controlling terminal, opened afresh for every password. */
static const char consoleName[] = "/dev/tty";

/* 29 characters of fixed text and a token label of at most 32. */
#define PROMPT_SIZE 255

/*
 * Big enough for the longest line a terminal delivers in one read, so that
 * the password never sits in a buffer that stdio would release unwiped.
 */
#define INPUT_BUF_SIZE 4096

char *
SECU_GetPasswordString(void *arg, char *prompt)
{
	(void)arg;
	char inbuf[INPUT_BUF_SIZE];

	FILE *input = fopen(consoleName, "r");
	if (input == NULL) {
		fprintf(stderr, "Error opening input terminal for read\n");
		return NULL;
	}
	FILE *output = fopen(consoleName, "w");
	if (output == NULL) {
		fprintf(stderr, "Error opening output terminal for write\n");
		fclose(input);
		return NULL;
	}
	setvbuf(input, inbuf, _IOFBF, sizeof inbuf);

	char *pw = SEC_GetPassword(input, output, prompt, SEC_BlindCheckPassword);

	fclose(input);
	fclose(output);
	explicit_bzero(inbuf, sizeof inbuf);
	return pw;
}

char *
SECU_GetModulePassword(PK11SlotInfo *slot, PRBool retry, void *arg)
{
	(void)retry;
	(void)arg;
	char prompt[PROMPT_SIZE];

	char *tokenName = PK11_GetTokenName(slot);
	snprintf(prompt, sizeof prompt, "Enter Password or Pin for \"%s\":",
	    escapeControls(tokenName).c_str());
	return SECU_GetPasswordString(NULL, prompt);
}
