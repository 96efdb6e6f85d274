/*
 * A strict POSIX option parser. Unlike glibc's getopt it never permutes the
 * argument vector and it prints the traditional diagnostics:
 *   "%s: illegal option -- %c\n"
 *   "%s: option requires an argument -- %c\n"
 * Parsing stops at the first word that is not an option, at a lone "-",
 * and after "--", which is consumed.
 */
#ifndef ZELOPT_H
#define ZELOPT_H

struct zelOptState {
	int ind;         /* next word to examine; starts at 1 */
	int pos;         /* position inside the current option word */
	const char *arg; /* value of the option just returned */
	int opt;         /* the offending letter after a '?' */
};

void zelOptInit(struct zelOptState *st);

/*
 * Returns the next option letter, '?' after printing a diagnostic for a bad
 * option, or -1 when the options end.
 */
int zelGetopt(int argc, char *const argv[], const char *optstring,
    struct zelOptState *st);

#endif
