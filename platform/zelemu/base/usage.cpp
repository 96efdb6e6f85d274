#include "usage.h"

#include <getopt.h>

#include <fail.h>

void zelemuUsage(FILE *fp)
{
	fputs("usage: zelemu [-q] [--sync] [--spool DIR] [--fail ERRNO] [--max-len N] [--mount-ns] [--] CMD [ARGS...]\n"
	      "       zelemu show DIR\n"
	      "       zelemu serve [--listen ADDR:PORT] [--count N] DIR\n"
	      "       zelemu --help | --version\n",
	    fp);
}

void zelemuHelp(FILE *fp)
{
	// The synopsis is printed from its one copy, so --help and the bare usage lines agree.
	zelemuUsage(fp);
	fputs("\n"
	      "Runs CMD and answers its calls to the accelerator driver behind /dev/zel\n"
	      "as the driver would.\n"
	      "\n"
	      "  -q            print no line per item and no notes\n"
	      "  --spool DIR   keep every item taken in the folder DIR\n"
	      "  --sync        have each kept item on disk before the call returns\n"
	      "  --fail ERRNO  refuse every item with this error (a number or a name)\n"
	      "  --max-len N   refuse items longer than N bytes (default 16777216)\n"
	      "  --mount-ns    give CMD a private /dev with a real /dev/zel node (root)\n"
	      "  -h, --help    print this text\n"
	      "  --version     print the version\n"
	      "\n"
	      "zelemu show DIR prints what the spool folder DIR holds.\n"
	      "zelemu serve DIR answers TLS with its newest key and chain (default\n"
	      "--listen 127.0.0.1:8443; --count N: exit after N handshakes).\n",
	    fp);
}

// Spells out its own synopsis, since zelemuUsage would print the other forms too; a change to
// these arguments belongs in both.
void zelemuShowHelp(FILE *fp)
{
	fputs("usage: zelemu show DIR\n"
	      "\n"
	      "Prints what the spool folder DIR holds, item by item, and whether the\n"
	      "private key belongs to the chain's first certificate.\n"
	      "  -h, --help      print this text\n",
	    fp);
}

// The default listening address stands here and in zelemuHelp, so both texts must change together.
void zelemuServeHelp(FILE *fp)
{
	fputs("usage: zelemu serve [--listen ADDR:PORT] [--count N] DIR\n"
	      "\n"
	      "Answers TLS with the newest key and chain of the spool folder DIR.\n"
	      "  --listen ADDR:PORT  the address to listen on (default 127.0.0.1:8443)\n"
	      "  --count N       exit after N handshakes\n"
	      "  -h, --help      print this text\n",
	    fp);
}

void zelemuUsageExit(int status)
{
	zelemuUsage(stderr);
	failLeave(status);
}

void zelemuBadOption(int c, const char *word, int status)
{
	/* getopt_long leaves optopt 0 for an unknown long option, and the
	 * option's value (ours are >= 256) for one missing its argument. */
	bool isLong = c == ':' ? optopt >= 256 : optopt == 0;
	if (c == ':' && isLong)
		failSay("option '%s' requires an argument", word);
	else if (c == ':')
		failSay("option requires an argument -- '%c'", optopt);
	else if (isLong)
		failSay("unrecognized option '%s'", word);
	else
		failSay("invalid option -- '%c'", optopt);
	zelemuUsageExit(status);
}
