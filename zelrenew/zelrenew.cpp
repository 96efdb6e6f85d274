/*
 * zel-renew: certbot's deploy hook. For the identity that renew.conf maps
 * the renewed lineage to, it puts the new certificate on the identity's
 * token and the new key into the key store, and loads the pair, as one
 * renewal that a kill at any moment cannot leave half done:
 *
 *   1. everything is checked first (checks.h): who may change each file,
 *      the passwords, the token's kind, the new pair's consistency and
 *      dates;
 *   2. the journal (journal.h) takes the files that undo the renewal, and
 *      the token password is tried (one login) (steps.h);
 *   3. the store password (the replace, on a copy), the new pair against
 *      the store, and zel-load's rehearsal, all on copies in the state
 *      folder that share nothing with the real token;
 *   4. the token and then the store are changed, each step recorded;
 *   5. zel-load loads the pair (tools.h). A failed load puts the old pair
 *      back and loads it (renewal.h's fail()).
 * The next run of zel-renew or zel-load for the identity finishes or
 * undoes a renewal that was cut short. This file: the command line, the
 * configuration, the identity, the programs, the lock and the recovery
 * of a renewal cut short, then the steps.
 */
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <fail.h>
#include <procguard.h>
#include <statedir.h>
#include <textescape.h>

#include "checks.h"
#include "config.h"
#include "journal.h"
#include "pathtrust.h"
#include "renewal.h"
#include "runprog.h"
#include "steps.h"

namespace {

const char kUsage[] = "usage: zel-renew [-c CONFIG] [--state-dir DIR]";
const char kDefaultConfig[] = "/etc/zel/renew.conf";

std::string ownFolder()
{
	char buf[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
	if (n <= 0)
		quit(std::string("/proc/self/exe: ") + strerror(errno));
	buf[n] = 0;
	std::string p = buf;
	return p.substr(0, p.rfind('/'));
}

/* -c CONFIG and --state-dir DIR (each a name, never empty); any other
 * word is a mistake that the usage line answers. */
void parseArgs(int argc, char **argv, std::string *conf, std::string *stateDir)
{
	enum { OPT_STATE_DIR = 256 };
	static const option longOpts[] = {
	    {"help", no_argument, nullptr, 'h'},
	    {"state-dir", required_argument, nullptr, OPT_STATE_DIR},
	    {nullptr, 0, nullptr, 0},
	};
	*conf = kDefaultConfig;
	opterr = 0; /* the usage line is the one answer to a mistake */
	int c;
	while ((c = getopt_long(argc, argv, "+:hc:", longOpts, nullptr)) != -1) {
		switch (c) {
		case 'h':
			printf("%s\n", kUsage);
			printf("certbot's deploy hook: renews the identity that CONFIG (default %s) maps\n"
			       "$RENEWED_LINEAGE to, on its token and in its key store, and loads it (zel-renew(8)).\n",
			    kDefaultConfig);
			failLeave(0);
		case 'c':
		case OPT_STATE_DIR:
			if (optarg[0] == '\0')
				quit(kUsage);
			(c == 'c' ? *conf : *stateDir) = optarg;
			break;
		default:
			quit(kUsage);
		}
	}
	if (optind != argc)
		quit(kUsage);
}

} // namespace

int main(int argc, char **argv)
{
	failProgram("zel-renew");
	if (procguard_stdfds() != 0 || procguard_nocore() != 0)
		failExit(1, "process set-up: %s", strerror(errno));
	failAtExit(wipeSecrets);
	umask(077);
	signal(SIGPIPE, SIG_IGN);
	catchStopSignals();

	std::string stateOpt;
	parseArgs(argc, argv, &R.confPath, &stateOpt);
	const char *lineage = getenv("RENEWED_LINEAGE");
	if (!lineage || !*lineage)
		quit("RENEWED_LINEAGE is not set (run me as certbot's deploy hook)");
	R.lineage = lineage;
	while (R.lineage.size() > 1 && R.lineage.back() == '/')
		R.lineage.pop_back();
	R.name = R.lineage.substr(R.lineage.rfind('/') + 1);

	std::string why, text, realConf;
	if (checkTrustedFile(R.confPath, &realConf, &why) != 0) {
		if (why.compare(0, 12, "cannot read ") == 0)
			quit(R.confPath + ": cannot read the configuration");
		quit(why);
	}
	if (readSmallFile(realConf, 1 << 20, &text, &why) != 0)
		quit(R.confPath + ": cannot read the configuration");
	if (parseConfig(R.confPath, text, R.lineage, R.name, &R.conf, &why) != 0)
		quit(why);
	/* A lineage that no stanza names belongs to another service. */
	if (!R.conf.found)
		return 0;

	R.where = R.name;
	if (R.conf.identity.empty())
		quit(prefixed("no identity in " + R.confPath));
	R.where = R.name + " (" + R.conf.identity + ")";
	if (R.conf.nssDir.empty())
		quit(prefixed("no nss-dir in " + R.confPath));
	if (R.conf.storePasswordFile.empty())
		quit(prefixed("no store-password-file in " + R.confPath));
	const std::string &id = R.conf.identity;
	size_t at = id.find('@');
	if (at == std::string::npos || at == 0 || at + 1 == id.size() || id.find('@', at + 1) != std::string::npos ||
	    !identityIsFileName(id))
		quit(prefixed("identity is not USER@REALM"));
	R.user = id.substr(0, at);
	R.realm = id.substr(at + 1);
	R.j.identity = id;
	R.j.lineage = R.lineage;

	/* zel-load and kvadm: beside us, or in the configuration's folder. */
	std::string programs = R.conf.programs.empty() ? ownFolder() : R.conf.programs;
	for (const char *p : {"zel-load", "kvadm"}) {
		std::string path = programs + "/" + p, real;
		if (access(path.c_str(), X_OK) != 0)
			quit(prefixed("no program " + path));
		int fd = openTrustedFolder(programs, &why);
		if (fd < 0)
			quit(why);
		close(fd);
		if (checkTrustedFile(path, &real, &why) != 0)
			quit(why);
		(std::string(p) == "kvadm" ? R.kvadm : R.zelLoad) = path;
	}

	R.stateDir = !stateOpt.empty() ? stateOpt : !R.conf.stateDir.empty() ? R.conf.stateDir : ZEL_STATE_DIR_DEFAULT;
	R.statefd = openStateDir(R.stateDir.c_str(), &why);
	if (R.statefd < 0)
		quit(prefixed("state folder " + R.stateDir + ": " + why));
	/* One renewal of an identity at a time, and the one that was cut
	 * short is finished or undone before anything else. */
	R.lockfd = takeRenewalLock(R.statefd, id, &why);
	if (R.lockfd < 0)
		quit(prefixed("state folder " + R.stateDir + ": " + why));
	std::string line;
	int rc = recoverLocked(R.statefd, id, false, &line);
	if (!line.empty())
		failSay("%s", line.c_str());
	if (rc != 0)
		quit(prefixed("the renewal cut short before this one is not recovered; nothing else was done"));

	R.j.nssDir = R.conf.nssDir;
	checkEverything();
	R.j.nssDir = R.nssDir;
	R.j.tokenDir = R.tokenDir;
	R.j.store = R.store;
	R.j.newCert = R.pair.chain[0];
	stopIfSignalled();
	renew();
	wipeSecrets();
	printf("zel-renew: %s: renewed from %s and loaded\n", escapeControls(id.c_str()).c_str(),
	    escapeControls(R.lineage.c_str()).c_str());
	return 0;
}
