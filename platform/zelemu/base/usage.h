/* The command line of zelemu and of its spool helper, in one place. */
#ifndef ZELEMU_USAGE_H
#define ZELEMU_USAGE_H

#include <stdio.h>

/* The usage lines. */
void zelemuUsage(FILE *fp);

/* The usage lines and what each option does, for --help. */
void zelemuHelp(FILE *fp);

/* The synopsis and options of "zelemu show" and of "zelemu serve". */
void zelemuShowHelp(FILE *fp);
void zelemuServeHelp(FILE *fp);

/* getopt's diagnostic for the option word WORD that getopt_long (with
 * opterr 0 and a leading ':' in its option string) answered with C, in
 * getopt's own words, as one failure line; then the usage lines, and the
 * end with STATUS. */
[[noreturn]] void zelemuBadOption(int c, const char *word, int status);

/* The usage lines on standard error, and the end with STATUS. */
[[noreturn]] void zelemuUsageExit(int status);

#endif
