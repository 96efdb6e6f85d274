/* The command line of zelemu and of its spool helper, in one place. */
#ifndef ZELEMU_USAGE_H
#define ZELEMU_USAGE_H

#include <stdio.h>

/* The usage lines. */
void zelemuUsage(FILE *fp);

/* The usage lines and what each option does, for --help. */
void zelemuHelp(FILE *fp);

#endif
