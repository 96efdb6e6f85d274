#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <statedir.h>

#include <fail.h>

namespace {

const char kUsage[] =
    "usage: zel-load [--nss-dir DIR] [--store FILE] [--token-password-file FILE]\n"
    "                [--store-password-file FILE] [--ca-file FILE] [--host NAME]\n"
    "                [--spool DIR] [--state-dir DIR] [--verbose] [--rehearse-only]\n"
    "                USER@REALM\n";

/* systemd's credential NAME, when the service has one: a file that exists
 * under an absolute $CREDENTIALS_DIRECTORY. */
std::string credential(const char *name)
{
	const char *dir = getenv("CREDENTIALS_DIRECTORY");
	if (!dir || dir[0] != '/')
		return "";
	std::string path = std::string(dir) + "/" + name;
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return "";
	return path;
}

/* An option's value: never empty, which would name no file or folder. */
const char *value(const char *opt, const char *arg)
{
	if (*arg == '\0')
		failExit(1, "%s: an empty value", opt);
	return arg;
}

/* The spool as the load record names it: an absolute path, so that it
 * says the same wherever the record is read. */
std::string absolute(const char *path)
{
	if (path[0] == '/')
		return path;
	char *cwd = getcwd(nullptr, 0);
	if (!cwd)
		failExit(1, "--spool %s: the current folder: %s", path, strerror(errno));
	std::string out = std::string(cwd) + "/" + path;
	free(cwd);
	return out;
}

} // namespace

void parseOptions(int argc, char **argv, zlOptions *o)
{
	enum { OPT_NSS_DIR = 256, OPT_STORE, OPT_TOKEN_PW, OPT_STORE_PW, OPT_CA_FILE, OPT_HOST, OPT_SPOOL, OPT_STATE_DIR, OPT_VERBOSE,
		OPT_REHEARSE, OPT_HELP };
	static const option longOpts[] = {
	    {"nss-dir", required_argument, nullptr, OPT_NSS_DIR},
	    {"store", required_argument, nullptr, OPT_STORE},
	    {"token-password-file", required_argument, nullptr, OPT_TOKEN_PW},
	    {"store-password-file", required_argument, nullptr, OPT_STORE_PW},
	    {"ca-file", required_argument, nullptr, OPT_CA_FILE},
	    {"host", required_argument, nullptr, OPT_HOST},
	    {"spool", required_argument, nullptr, OPT_SPOOL},
	    {"state-dir", required_argument, nullptr, OPT_STATE_DIR},
	    {"verbose", no_argument, nullptr, OPT_VERBOSE},
	    {"rehearse-only", no_argument, nullptr, OPT_REHEARSE},
	    {"help", no_argument, nullptr, OPT_HELP},
	    {nullptr, 0, nullptr, 0},
	};
	*o = zlOptions();
	o->stateDir = ZEL_STATE_DIR_DEFAULT;
	opterr = 0; /* one line of our own for each mistake */
	int c;
	while ((c = getopt_long(argc, argv, "+:h", longOpts, nullptr)) != -1) {
		switch (c) {
		case OPT_NSS_DIR:
			o->nssDir = value("--nss-dir", optarg);
			break;
		case OPT_STORE:
			o->store = value("--store", optarg);
			break;
		case OPT_TOKEN_PW:
			o->tokenPasswordFile = value("--token-password-file", optarg);
			break;
		case OPT_STORE_PW:
			o->storePasswordFile = value("--store-password-file", optarg);
			break;
		case OPT_CA_FILE:
			o->caFile = value("--ca-file", optarg);
			break;
		case OPT_HOST:
			o->host = value("--host", optarg);
			break;
		case OPT_SPOOL:
			o->spool = absolute(value("--spool", optarg));
			break;
		case OPT_STATE_DIR:
			o->stateDir = value("--state-dir", optarg);
			break;
		case OPT_VERBOSE:
			o->verbose = true;
			break;
		case OPT_REHEARSE:
			o->rehearseOnly = true;
			break;
		case 'h':
		case OPT_HELP:
			fputs(kUsage, stdout);
			failLeave(0);
		case ':':
			failExit(1, "%s: a value is needed", argv[optind - 1]);
		default:
			if (optopt)
				failExit(1, "-%c: no such option", optopt);
			failExit(1, "%s: no such option", argv[optind - 1]);
		}
	}
	if (optind >= argc)
		failExit(1, "no USER@REALM given (zel-load --help)");
	if (optind + 1 < argc)
		failExit(1, "%s: one identity only", argv[optind + 1]);
	const char *id = argv[optind];
	const char *at = strrchr(id, '@');
	if (!at || at == id || at[1] == '\0')
		failExit(1, "%s: not USER@REALM", id);
	/* The identity names its load record. */
	if (strchr(id, '/'))
		failExit(1, "%s: a '/' in USER@REALM", id);
	o->user.assign(id, size_t(at - id));
	o->realm = at + 1;

	if (o->tokenPasswordFile.empty())
		o->tokenPasswordFile = credential("token-password");
	if (o->storePasswordFile.empty())
		o->storePasswordFile = credential("store-password");
	if (o->storePasswordFile.empty())
		failExit(1, "no store password: --store-password-file, or a store-password credential");
}
