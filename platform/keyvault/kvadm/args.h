// kvadm's command line: the synopsis and the options of each command.
// Options are read with getopt_long, as in every program of ours but the
// two loaders: they come before the operands and are taken in the order
// given; the first word that is no option, "-" alone, or the word after
// "--" begins the operands (so an operand may begin with a dash after
// "--"). A long option may be abbreviated to any prefix that names it
// alone ("--vers" for "--version").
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

// One option: NAME without its dashes ("password-stdin", "label=", ...: a
// trailing '=' takes a value, given as "--label=TEXT" or "--label TEXT").
// A name of one letter is the short option "-N" (its value "-NVALUE" or
// "-N VALUE"). parseOptions() sets SET, and VALUE for an option that
// takes one.
struct cmdOption {
	const char *name;
	bool set;
	const char *value;
};
// Options of one command: ARGV[0] is the command. Returns the index of
// the first operand; dies with one line naming the option and the
// command's usage on a bad option. Every command takes "--help" too: its
// synopsis on standard output, and status 0.
int parseOptions(int argc, char **argv, cmdOption *opts, size_t nopts);

#endif
