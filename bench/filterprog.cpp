// filterprog: writes zelemu's seccomp filter as a C initialiser, for
// launcher -t, so that the floor runs the very program zelemu installs.
//
//   filterprog OUTPUT
#include <stdio.h>

#include "filter.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: filterprog OUTPUT\n");
		return 2;
	}
	FILE *f = fopen(argv[1], "w");
	if (!f) {
		perror(argv[1]);
		return 1;
	}
	fprintf(f, "/* Made by bench/filterprog from zelemu's buildFilter(true). */\n");
	for (const sock_filter &i : buildFilter(true))
		fprintf(f, "{0x%04x, %u, %u, 0x%08x},\n", unsigned(i.code), unsigned(i.jt), unsigned(i.jf), unsigned(i.k));
	if (fclose(f) != 0) {
		perror(argv[1]);
		return 1;
	}
	return 0;
}
