/*
 * Walks argv one option letter per call, keeping its place in the caller's zelOptState. There, ind
 * selects the word and pos the next letter in it, with 0 meaning that a new word must be judged
 * first. zelOptInit has to run before the first zelGetopt.
 */
#include "zelopt.h"

#include <stdio.h>
#include <string.h>

void
zelOptInit(struct zelOptState *st)
{
	st->ind = 1;
	st->pos = 0;
	st->arg = NULL;
	st->opt = 0;
}

int
zelGetopt(int argc, char *const argv[], const char *optstring,
    struct zelOptState *st)
{
	st->arg = NULL;
	if (st->pos == 0) {
		if (st->ind >= argc || argv[st->ind] == NULL)
			return -1;
		const char *word = argv[st->ind];
		if (word[0] != '-' || word[1] == '\0')
			return -1;
		if (strcmp(word, "--") == 0) {
			st->ind++;
			return -1;
		}
		st->pos = 1;
	}

	const char *word = argv[st->ind];
	int c = (unsigned char)word[st->pos++];
	// A colon is syntax in optstring, so as a letter it must not match.
	const char *spec = c == ':' ? NULL : strchr(optstring, c);
	bool lastInWord = word[st->pos] == '\0';

	if (spec == NULL) {
		st->opt = c;
		fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
		if (lastInWord) {
			st->ind++;
			st->pos = 0;
		}
		return '?';
	}
	if (spec[1] != ':') {
		if (lastInWord) {
			st->ind++;
			st->pos = 0;
		}
		return c;
	}

	/* The option takes a value: the rest of this word, else the next word. */
	if (!lastInWord) {
		st->arg = word + st->pos;
		st->ind++;
	} else if (st->ind + 1 < argc) {
		// The next word is taken whatever it looks like, even with a leading dash.
		st->arg = argv[st->ind + 1];
		st->ind += 2;
	} else {
		st->opt = c;
		fprintf(stderr, "%s: option requires an argument -- %c\n",
		    argv[0], c);
		st->ind++;
		st->pos = 0;
		return '?';
	}
	st->pos = 0;
	return c;
}
