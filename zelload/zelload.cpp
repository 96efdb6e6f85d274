/*
 * zel-load: the rehearsal before every real load of one identity. The two
 * loaders run first under zelemu, with exactly the folder, store and
 * passwords of the real load; zelemu show must find that the key belongs
 * to the chain, and a verifying TLS client must accept what zelemu serve
 * presents. Only then do the loaders run against the accelerator itself.
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <journal.h>
#include <procguard.h>
#include <zeldev.h>

#include "child.h"
#include "options.h"
#include "privdir.h"
#include "say.h"
#include "secret.h"
#include "tlsprobe.h"

namespace {

/* How long zelemu serve may take to listen, and to end after its one
 * connection: bounds on a helper that hangs, not measures. */
constexpr int kServeStartMs = 10000;
constexpr int kServeEndMs = 10000;

zlSecret tokenPassword;
zlSecret storePassword;
zlPrivateDir privateDir;

void wipeSecrets()
{
	wipeSecret(&tokenPassword);
	wipeSecret(&storePassword);
}

void wipeSpool()
{
	std::string what;
	int e = wipePrivateDir(&privateDir, &what);
	if (e)
		sayFailure("%s: cannot wipe: %s; it may hold the private key", what.c_str(), strerror(e));
}

struct Programs {
	std::string chainpush;
	std::string privpush;
	std::string zelemu;
};

struct Run {
	zlOptions opt;
	Programs prog;
	std::string identity; /* "-R REALM -U USER", as the lines show it */
	zlChildSetup chainSetup;
	zlChildSetup keySetup;
	zlChildSetup plainSetup;
};

void stopIfSignalled()
{
	int sig = caughtSignal();
	if (sig)
		die("stopped by signal %d (%s)", sig, strsignal(sig));
}

/* A vector of words for exec; the strings stay ours and alive. */
std::vector<char *> words(const std::vector<const char *> &w)
{
	std::vector<char *> v;
	for (const char *s : w)
		v.push_back(const_cast<char *>(s));
	v.push_back(nullptr);
	return v;
}

/* The loader's own words: -P points into the wiped buffer, no copy. */
std::vector<const char *> loaderWords(const Run &r, const std::string &path, const zlSecret *pw)
{
	std::vector<const char *> w = {path.c_str(), "-R", r.opt.realm.c_str(), "-U", r.opt.user.c_str()};
	if (pw->set) {
		w.push_back("-P");
		w.push_back(pw->text);
	}
	return w;
}

/* The reason a child gives for its failure: its last line, or its status. */
std::string childReason(const zlFinished &f)
{
	std::string line = lastLine(f.err);
	std::string st = "status " + std::to_string(f.status);
	return line.empty() ? st : st + ": " + line;
}

/* A stop asked for between two steps starts no further one, except in
 * the real load: once chainpush has handed the new chain over, the old
 * key beside it would fail every handshake, so privpush still runs and
 * the stop comes after it. */
void runLoader(const Run &r, const char *phase, const char *name, const std::string &path, const zlSecret *pw,
    const zlChildSetup *setup, bool emulated)
{
	bool completesPair = !emulated && path == r.prog.privpush;
	std::vector<const char *> w = loaderWords(r, path, pw);
	if (emulated)
		w.insert(w.begin(), {r.prog.zelemu.c_str(), "-q", "--spool", privateDir.spool.c_str(), "--"});
	std::vector<char *> argv = words(w);
	std::string step = std::string(phase) + ": " + name + " " + r.identity +
	    (emulated ? " under zelemu" : " into " ZEL_DEVICE);
	if (!completesPair)
		stopIfSignalled();
	zlFinished f;
	int e = runChild(argv.data(), setup, &f);
	if (e)
		die("%s: %s: %s", step.c_str(), argv[0], strerror(e));
	if (f.status != 0) {
		stopIfSignalled();
		die("%s: failed (%s)", step.c_str(), childReason(f).c_str());
	}
	if (emulated)
		stopIfSignalled();
	sayStep("%s: ok", step.c_str());
	int sig = caughtSignal();
	if (sig && completesPair)
		die("%s: stopped by signal %d (%s) once the pair was loaded", phase, sig, strsignal(sig));
}

void checkShow(const Run &r)
{
	std::vector<char *> argv = words({r.prog.zelemu.c_str(), "show", privateDir.spool.c_str()});
	zlFinished f;
	int e = runChild(argv.data(), &r.plainSetup, &f);
	if (e)
		die("rehearsal: zelemu show: %s", strerror(e));
	stopIfSignalled();
	std::string verdict = lastLine(f.out);
	bool isVerdict = verdict.compare(0, 4, "key ") == 0 && verdict.find(" belongs to ") != std::string::npos;
	if (!isVerdict)
		die("rehearsal: zelemu show: no verdict (%s)", childReason(f).c_str());
	const std::string yes = ": yes";
	if (f.status != 0 || verdict.size() < yes.size() || verdict.compare(verdict.size() - yes.size(), yes.size(), yes) != 0)
		die("rehearsal: zelemu show: %s", verdict.c_str());
	sayStep("rehearsal: zelemu show: %s", verdict.c_str());
}

/* The port of serve's first line, "listening on 127.0.0.1:PORT"; 0 when
 * it does not come in time or says something else. */
int readListening(int fd)
{
	const char head[] = "listening on 127.0.0.1:";
	std::string line;
	while (line.find('\n') == std::string::npos && line.size() < 128) {
		pollfd p = {fd, POLLIN, 0};
		int n = poll(&p, 1, kServeStartMs);
		if (n < 0 && errno == EINTR) {
			if (caughtSignal())
				return 0;
			continue;
		}
		char c;
		if (n != 1 || read(fd, &c, 1) != 1)
			return 0;
		line += c;
	}
	if (line.compare(0, sizeof head - 1, head) != 0)
		return 0;
	int port = atoi(line.c_str() + sizeof head - 1);
	return port > 0 && port < 65536 ? port : 0;
}

/* Waits up to WAITMS for serve to end by itself, then ends it. */
void endServe(zlRunning *srv, zlFinished *f, int waitMs)
{
	bool ended = false;
	for (int waited = 0; !ended && waited < waitMs; waited += 50) {
		siginfo_t si = {};
		ended = waitid(P_PID, id_t(srv->pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid != 0;
		if (!ended)
			usleep(50000);
	}
	if (!ended)
		kill(srv->pid, SIGKILL);
	finishChild(srv, f);
}

void checkHandshake(const Run &r)
{
	zlTrust trust = {r.opt.caFile, r.opt.host};
	std::string step = "rehearsal: TLS handshake with zelemu serve, trusting ";
	step += r.opt.caFile ? r.opt.caFile : "the chain's last certificate";
	if (r.opt.host)
		step += std::string(", host name ") + r.opt.host;
	std::vector<char *> argv = words({r.prog.zelemu.c_str(), "serve", "--listen", "127.0.0.1:0", "--count", "1",
	    privateDir.spool.c_str()});
	zlRunning srv;
	int e = startChild(argv.data(), &r.plainSetup, &srv);
	if (e)
		die("rehearsal: zelemu serve: %s", strerror(e));
	int port = readListening(srv.out);
	zlFinished f;
	if (port == 0) {
		endServe(&srv, &f, kServeEndMs);
		stopIfSignalled();
		die("rehearsal: zelemu serve: did not listen (%s)", childReason(f).c_str());
	}
	const char *why = nullptr;
	int probe = probeTls(port, &trust, &why);
	/* A handshake that the client refused is no handshake to serve's
	 * count, so serve would wait for another: it is ended at once. */
	endServe(&srv, &f, probe == 0 ? kServeEndMs : 0);
	stopIfSignalled();
	if (probe != 0)
		die("%s: %s", step.c_str(), why);
	sayStep("%s: ok", step.c_str());
}

void rehearse(const Run &r)
{
	std::string what;
	int e = makePrivateDir(&privateDir, &what);
	if (e)
		die("rehearsal: private folder %s: %s", what.c_str(), strerror(e));
	runLoader(r, "rehearsal", "chainpush", r.prog.chainpush, &tokenPassword, &r.chainSetup, true);
	runLoader(r, "rehearsal", "privpush", r.prog.privpush, &storePassword, &r.keySetup, true);
	checkShow(r);
	checkHandshake(r);
	e = wipePrivateDir(&privateDir, &what);
	if (e)
		die("rehearsal: %s: cannot wipe: %s; it may hold the private key", what.c_str(), strerror(e));
	sayStep("rehearsal: spool wiped: ok");
}

void findPrograms(Programs *p)
{
	const char *why = nullptr;
	std::string dir = ownFolder(&why);
	if (dir.empty())
		die("/proc/self/exe: %s", why);
	p->chainpush = dir + "/chainpush";
	p->privpush = dir + "/privpush";
	p->zelemu = dir + "/zelemu";
	for (const std::string *path : {&p->chainpush, &p->privpush})
		if (access(path->c_str(), X_OK) != 0)
			die("%s: %s", path->c_str(), strerror(errno));
	if (access(p->zelemu.c_str(), X_OK) != 0)
		die("%s: %s; the rehearsal needs zelemu, nothing was loaded", p->zelemu.c_str(), strerror(errno));
}

void readPassword(const std::string &path, const char *what, zlSecret *s)
{
	if (path.empty())
		return;
	const char *why = nullptr;
	if (readSecretFile(path.c_str(), s, &why) != 0)
		die("%s %s: %s", what, path.c_str(), why);
}

#ifdef ZEL_LOAD_SANITIZED
/* chainpush frees nothing by design: leak reports would fail its runs. */
const char kChainpushAsan[] = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
#endif

} // namespace

int main(int argc, char **argv)
{
	if (procguard_stdfds() != 0) {
		fprintf(stderr, "zel-load: standard descriptors: %s\n", strerror(errno));
		return 1;
	}
	/* The passwords and the key pass through our memory. */
	procguard_nocore();
	atLeave(wipeSecrets);
	atLeave(wipeSpool);
	signal(SIGPIPE, SIG_IGN);
	catchSignals();

	Run r;
	parseOptions(argc, argv, &r.opt);
	/* A renewal of the identity cut short is finished or undone first. */
	recoverRenewalOrDie("zel-load", r.opt.stateDir, r.opt.user + "@" + r.opt.realm);
	findPrograms(&r.prog);
	r.identity = "-R " + r.opt.realm + " -U " + r.opt.user;
	zlTrust trust = {r.opt.caFile, r.opt.host};
	const char *why = nullptr;
	if (checkTrust(&trust, &why) != 0)
		die("--ca-file %s: %s", r.opt.caFile, why);
	readPassword(r.opt.tokenPasswordFile, "token password file", &tokenPassword);
	readPassword(r.opt.storePasswordFile, "store password file", &storePassword);

	std::vector<std::string> env = childEnvironment();
	r.plainSetup = {nullptr, env};
	r.chainSetup = {r.opt.nssDir, env};
#ifdef ZEL_LOAD_SANITIZED
	r.chainSetup.env.push_back(kChainpushAsan);
#endif
	r.keySetup = {nullptr, env};
	if (r.opt.store)
		r.keySetup.env.push_back(std::string("KEYVAULT_STORE=") + r.opt.store);

	rehearse(r);
	if (r.opt.rehearseOnly)
		leave(0);
	runLoader(r, "load", "chainpush", r.prog.chainpush, &tokenPassword, &r.chainSetup, false);
	runLoader(r, "load", "privpush", r.prog.privpush, &storePassword, &r.keySetup, false);
	leave(0);
}
