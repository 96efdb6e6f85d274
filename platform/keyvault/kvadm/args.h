// kvadm's command line: the synopsis and the options of each command,
// parsed with getopt_long(3) in the order given (no permuting: the
// operands of a command may begin with a dash after "--").
#ifndef KVADM_ARGS_H
#define KVADM_ARGS_H

#include <stddef.h>

// The synopsis of COMMAND (every command's when null) on standard error,
// then exit status 1 through the clean-up path.
[[noreturn]] void usage(const char *command);

// The options before the command: "-s STORE", "-h"/"--help" and
// "--version". Sets *STORE (null when not given) and returns the index of
// the command word. Help (the synopsis of every command and the options)
// and the version go to standard output, and kvadm ends with status 0.
int parseGlobalOptions(int argc, char **argv, const char **store);

// One long option of a command: NAME ("password-stdin", "label=", ...:
// a trailing '=' takes a value). parseOptions() sets SET, and VALUE for
// an option that takes one.
struct cmdOption {
	const char *name;
	bool set;
	const char *value;
};
// Options of one command: ARGV[0] is the command. Returns the index of
// the first operand; dies with the command's usage on a bad option. The
// names must be given whole: a prefix is no option. Every command takes
// "--help" too: its synopsis on standard output, and status 0.
int parseOptions(int argc, char **argv, cmdOption *opts, size_t nopts);

#endif
