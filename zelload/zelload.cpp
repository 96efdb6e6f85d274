/*
 * zel-load: the rehearsal before every real load of one identity. The two
 * loaders run first under zelemu, with exactly the folder, store and
 * passwords of the real load; zelemu show must find that the key belongs
 * to the chain, and a verifying TLS client must accept what zelemu serve
 * presents (rehearsal.h). Only then do the loaders run against the
 * accelerator itself (realload.h). This file reads what the run needs,
 * in the order a failure should be told.
 */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <journal.h>
#include <loadrecord.h>
#include <procguard.h>
#include <statedir.h>
#include <zeldev.h>

#include <fail.h>
#include <ownfolder.h>

#include "realload.h"
#include "rehearsal.h"
#include "run.h"
#include "say.h"

namespace {

zlSecret tokenPassword;
zlSecret storePassword;

void wipeSecrets()
{
	wipeSecret(&tokenPassword);
	wipeSecret(&storePassword);
}

void findPrograms(zlPrograms *p)
{
	std::string dir, why;
	if (ownFolder(&dir, &why) != 0)
		failExit(1, "/proc/self/exe: %s", why.c_str());
	p->chainpush = dir + "/chainpush";
	p->privpush = dir + "/privpush";
	p->zelemu = dir + "/zelemu";
	for (const std::string *path : {&p->chainpush, &p->privpush})
		if (access(path->c_str(), X_OK) != 0)
			failExit(1, "%s: %s", path->c_str(), strerror(errno));
	if (access(p->zelemu.c_str(), X_OK) != 0)
		failExit(1, "%s: %s; the rehearsal needs zelemu, nothing was loaded", p->zelemu.c_str(), strerror(errno));
}

void readPassword(const std::string &path, const char *what, zlSecret *s)
{
	if (path.empty())
		return;
	std::string why;
	if (readSecretFile(path.c_str(), s, &why) != 0)
		failExit(1, "%s %s: %s", what, path.c_str(), why.c_str());
}

/*
 * The state folder, and the load record's folder in it: a failure from
 * here on is recorded, unless only a rehearsal was asked for.
 */
void openState(zlRun *r)
{
	std::string why;
	r->stateFd = openStateDir(r->opt.stateDir, &why);
	if (r->stateFd < 0)
		failExit(1, "state folder %s: %s", r->opt.stateDir, why.c_str());
	if (r->opt.rehearseOnly)
		return;
	std::string loaded = std::string(r->opt.stateDir) + "/" ZEL_LOADED_SUBDIR;
	int recordFd = openStateSubdir(r->stateFd, ZEL_LOADED_SUBDIR, &why);
	if (recordFd < 0)
		failExit(1, "state folder %s: %s", loaded.c_str(), why.c_str());
	recordFailuresIn(recordFd, r->opt.user + "@" + r->opt.realm);
}

/* Without a spool the real load needs the accelerator: a host without one
 * is told so before anything runs, not by a loader's ioctl. A rehearsal
 * alone never reaches it. */
void checkDevice(zlRun &r)
{
	r.target = r.opt.spool.empty() ? ZEL_DEVICE : r.opt.spool;
	struct stat st;
	if (r.opt.spool.empty() && !r.opt.rehearseOnly && stat(ZEL_DEVICE, &st) != 0)
		failExit(1, "%s: %s", ZEL_DEVICE, strerror(errno));
}

#ifdef ZEL_LOAD_SANITIZED
/* chainpush frees nothing by design: leak reports would fail its runs.
 * The options it is given end the ones passed on from ours, which the
 * runtime reads left to right, so that these win. */
void quietChainpushLeaks(std::vector<std::string> *env)
{
	const std::string name = "ASAN_OPTIONS=", ours = "detect_leaks=0:verify_asan_link_order=0";
	for (std::string &e : *env)
		if (e.compare(0, name.size(), name) == 0) {
			e += ":" + ours;
			return;
		}
	env->push_back(name + ours);
}
#endif

} // namespace

int main(int argc, char **argv)
{
	failProgram("zel-load");
	if (procguard_stdfds() != 0)
		failExit(1, "standard descriptors: %s", strerror(errno));
	/* The passwords and the key pass through our memory. */
	procguard_nocore();
	failAtExit(wipeSecrets);
	failAtExit(wipeRehearsalSpool);
	failAtExit(endRehearsalServe);
	signal(SIGPIPE, SIG_IGN);
	catchSignals();

	zlRun r;
	parseOptions(argc, argv, &r.opt);
	sayTimes(r.opt.verbose);
	openState(&r);
	/* A renewal of the identity cut short is finished or undone first. */
	recoverRenewalOrDie(r.opt.stateDir, r.opt.user + "@" + r.opt.realm);
	checkDevice(r);
	findPrograms(&r.prog);
	r.identity = "-R " + r.opt.realm + " -U " + r.opt.user;
	r.trust = {r.opt.caFile, r.opt.host, ""};
	std::string why;
	if (checkTrust(&r.trust, &why) != 0)
		failExit(1, "--ca-file %s: %s", r.opt.caFile, why.c_str());
	readPassword(r.opt.tokenPasswordFile, "token password file", &tokenPassword);
	readPassword(r.opt.storePasswordFile, "store password file", &storePassword);
	r.tokenPassword = &tokenPassword;
	r.storePassword = &storePassword;

	std::vector<std::string> env = childEnvironment();
	r.plainSetup = {nullptr, env, false};
	r.chainSetup = {r.opt.nssDir, env, true};
#ifdef ZEL_LOAD_SANITIZED
	quietChainpushLeaks(&r.chainSetup.env);
#endif
	r.keySetup = {nullptr, env, true};
	if (r.opt.store)
		r.keySetup.env.push_back(std::string("KEYVAULT_STORE=") + r.opt.store);

	rehearse(r);
	if (r.opt.rehearseOnly)
		failLeave(0);
	loadForReal(r);
	failLeave(0);
}
