/*
 * zel-load: the rehearsal before every real load of one identity. The two
 * loaders run first under zelemu, with exactly the folder, store and
 * passwords of the real load; zelemu show must find that the key belongs
 * to the chain, and a verifying TLS client must accept what zelemu serve
 * presents. Only then do the loaders run against the accelerator itself.
 */
#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <loadrecord.h>
#include <procguard.h>
#include <statedir.h>
#include <strtonum.h>
#include <zeldev.h>
#include <fail.h>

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

/* Where a failed real load is recorded: set once the options and the state
 * folder are read, never for a rehearsal only. */
int recordFd = -1;
std::string recordIdentity;

void recordFailure(const std::string &line)
{
	std::string why;
	if (writeLoadFailure(recordFd, recordIdentity, (long long)time(nullptr), line, &why) != 0)
		failSay("load record %s: %s", loadRecordName(recordIdentity).c_str(), why.c_str());
}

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
		failSay("%s: cannot wipe: %s; it may hold the private key", what.c_str(), strerror(e));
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
	std::string target;   /* where the real load goes: /dev/zel or the spool */
	int stateFd;
	std::string verdict;  /* zelemu show's, for the load record */
	std::string chainOut; /* the real chainpush's and privpush's output */
	std::string keyOut;
	zlTrust trust;
	zlChildSetup chainSetup;
	zlChildSetup keySetup;
	zlChildSetup plainSetup;
};

void stopIfSignalled()
{
	int sig = caughtSignal();
	if (sig)
		failExit(1, "stopped by signal %d (%s)", sig, strsignal(sig));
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

/* The loader's own words. No password: each loader asks for its own on
 * its terminal, where it is answered. */
std::vector<const char *> loaderWords(const Run &r, const std::string &path)
{
	return {path.c_str(), "-R", r.opt.realm.c_str(), "-U", r.opt.user.c_str()};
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
/* One loader and the password it asks for. */
struct Loader {
	const char *name;
	const std::string *path;
	const zlChildSetup *setup;
	const zlSecret *password;
	const char *passwordKind; /* "token" or "store" */
	const std::string *passwordFile;
};

/* Why a loader that asked for its password did not get through: the
 * password was refused (it asked again, or the store said so), or there
 * was none to give. Empty when the password is not the reason. */
std::string passwordTrouble(const Loader &l, const zlFinished &f)
{
	bool storeRefused = f.asked == 1 && !f.cutShort && f.status != 0 &&
	    lastLine(f.err) == "crypto_login: " + std::string(strerror(EACCES));
	if ((f.cutShort && f.asked > 1) || storeRefused)
		return std::string("the ") + l.passwordKind + " password from " + *l.passwordFile + " was refused";
	if (f.cutShort)
		return std::string("it asked for the ") + l.passwordKind + " password, and no " + l.passwordKind +
		       " password file was given (--" + l.passwordKind + "-password-file, or a " + l.passwordKind +
		       "-password credential)";
	return "";
}

std::string runLoader(const Run &r, const char *phase, const Loader &l, bool emulated)
{
	const char *name = l.name;
	const std::string &path = *l.path;
	bool completesPair = !emulated && path == r.prog.privpush;
	std::vector<const char *> w = loaderWords(r, path);
	/* The rehearsal's zelemu keeps its items in the private spool; a
	 * real load into a spool is the same call on the spool named. */
	const std::string *spool = emulated ? &privateDir.spool : r.opt.spool.empty() ? nullptr : &r.opt.spool;
	if (spool)
		w.insert(w.begin(), {r.prog.zelemu.c_str(), "-q", "--spool", spool->c_str(), "--"});
	std::vector<char *> argv = words(w);
	std::string step = std::string(phase) + ": " + name + " " + r.identity +
	    (emulated ? " under zelemu" : " into " + r.target);
	if (!completesPair)
		stopIfSignalled();
	zlFinished f;
	zlAnswer answer = {l.password->set ? l.password->text : nullptr};
	int e = runChild(argv.data(), l.setup, &f, &answer);
	if (e)
		failExit(1, "%s: %s: %s", step.c_str(), argv[0], strerror(e));
	if (f.status != 0) {
		stopIfSignalled();
		std::string trouble = passwordTrouble(l, f);
		if (!trouble.empty())
			failExit(1, "%s: %s", step.c_str(), trouble.c_str());
		failExit(1, "%s: failed (%s)", step.c_str(), childReason(f).c_str());
	}
	if (emulated)
		stopIfSignalled();
	sayStep("%s: ok", step.c_str());
	int sig = caughtSignal();
	if (sig && completesPair)
		failExit(1, "%s: stopped by signal %d (%s) once the pair was loaded", phase, sig, strsignal(sig));
	return f.out;
}

Loader chainLoader(const Run &r)
{
	return {"chainpush", &r.prog.chainpush, &r.chainSetup, &tokenPassword, "token", &r.opt.tokenPasswordFile};
}

Loader keyLoader(const Run &r)
{
	return {"privpush", &r.prog.privpush, &r.keySetup, &storePassword, "store", &r.opt.storePasswordFile};
}

void checkShow(Run &r)
{
	std::vector<char *> argv = words({r.prog.zelemu.c_str(), "show", privateDir.spool.c_str()});
	zlFinished f;
	int e = runChild(argv.data(), &r.plainSetup, &f);
	if (e)
		failExit(1, "rehearsal: zelemu show: %s", strerror(e));
	stopIfSignalled();
	std::string verdict = lastLine(f.out);
	bool isVerdict = verdict.compare(0, 4, "key ") == 0 && verdict.find(" belongs to ") != std::string::npos;
	if (!isVerdict)
		failExit(1, "rehearsal: zelemu show: no verdict (%s)", childReason(f).c_str());
	const std::string yes = ": yes";
	if (f.status != 0 || verdict.size() < yes.size() || verdict.compare(verdict.size() - yes.size(), yes.size(), yes) != 0)
		failExit(1, "rehearsal: zelemu show: %s", verdict.c_str());
	sayStep("rehearsal: zelemu show: %s", verdict.c_str());
	r.verdict = verdict;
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
	if (line.compare(0, sizeof head - 1, head) != 0 || line.back() != '\n')
		return 0;
	line.pop_back();
	const char *bad = nullptr;
	long long port = strtonum(line.c_str() + sizeof head - 1, 1, 65535, &bad);
	return bad ? 0 : int(port);
}

/* Waits up to WAITMS for serve to end by itself, then ends it. Its end is
 * an event (its pidfd becomes readable), not something looked for. */
void endServe(zlRunning *srv, zlFinished *f, int waitMs)
{
	bool ended = false;
	int pidfd = int(syscall(SYS_pidfd_open, srv->pid, 0));
	if (pidfd >= 0 && waitMs > 0) {
		timespec until;
		clock_gettime(CLOCK_MONOTONIC, &until);
		long long deadline = until.tv_sec * 1000LL + until.tv_nsec / 1000000 + waitMs;
		for (;;) {
			timespec now;
			clock_gettime(CLOCK_MONOTONIC, &now);
			long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
			pollfd p = {pidfd, POLLIN, 0};
			int n = poll(&p, 1, left > 0 ? int(left) : 0);
			if (n < 0 && errno == EINTR)
				continue;
			ended = n == 1;
			break;
		}
	}
	if (pidfd >= 0)
		close(pidfd);
	else {
		/* A kernel without pidfds: look now and then. */
		for (int waited = 0; !ended && waited < waitMs; waited += 10) {
			siginfo_t si = {};
			ended = waitid(P_PID, id_t(srv->pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid != 0;
			if (!ended)
				usleep(10000);
		}
	}
	if (!ended)
		kill(-srv->pid, SIGKILL);
	finishChild(srv, f);
}

/* zelemu serve, started before zelemu show runs: both read the spool, and
 * serve's start-up (which checks the pair too) then costs no time of its
 * own. Only show's verdict decides; a serve that is still running when the
 * run ends goes with it. */
zlRunning serveRun = {-1, -1, -1, -1, -1};

void endServeAtLeave()
{
	if (serveRun.pid > 0)
		kill(-serveRun.pid, SIGKILL);
}

void startServe(const Run &r)
{
	std::vector<char *> argv = words({r.prog.zelemu.c_str(), "serve", "--listen", "127.0.0.1:0", "--count", "1",
	    privateDir.spool.c_str()});
	int e = startChild(argv.data(), &r.plainSetup, &serveRun);
	if (e)
		failExit(1, "rehearsal: zelemu serve: %s", strerror(e));
}

void checkHandshake(const Run &r)
{
	const zlTrust &trust = r.trust;
	std::string step = "rehearsal: TLS handshake with zelemu serve, trusting ";
	step += r.opt.caFile ? r.opt.caFile : "the chain's last certificate";
	if (r.opt.host)
		step += std::string(", host name ") + r.opt.host;
	/* show ran in between and took the signals over. */
	forwardSignalsTo(serveRun.pid);
	stopIfSignalled();
	int port = readListening(serveRun.out);
	zlFinished f;
	if (port == 0) {
		endServe(&serveRun, &f, kServeEndMs);
		stopIfSignalled();
		failExit(1, "rehearsal: zelemu serve: did not listen (%s)", childReason(f).c_str());
	}
	const char *why = nullptr;
	int probe = probeTls(port, &trust, &why);
	/* A handshake that the client refused is no handshake to serve's
	 * count, so serve would wait for another: it is ended at once. */
	endServe(&serveRun, &f, probe == 0 ? kServeEndMs : 0);
	stopIfSignalled();
	if (probe != 0)
		failExit(1, "%s: %s", step.c_str(), why);
	sayStep("%s: ok", step.c_str());
}

void rehearse(Run &r)
{
	std::string what;
	int e = makePrivateDir(&privateDir, r.stateFd, r.opt.stateDir, &what);
	if (e)
		failExit(1, "rehearsal: private spool: %s: %s", what.c_str(), strerror(e));
	runLoader(r, "rehearsal", chainLoader(r), true);
	runLoader(r, "rehearsal", keyLoader(r), true);
	startServe(r);
	checkShow(r);
	checkHandshake(r);
	e = wipePrivateDir(&privateDir, &what);
	if (e)
		failExit(1, "rehearsal: %s: cannot wipe: %s; it may hold the private key", what.c_str(), strerror(e));
	sayStep("rehearsal: spool wiped: ok");
}

void findPrograms(Programs *p)
{
	const char *why = nullptr;
	std::string dir = ownFolder(&why);
	if (dir.empty())
		failExit(1, "/proc/self/exe: %s", why);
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
	const char *why = nullptr;
	if (readSecretFile(path.c_str(), s, &why) != 0)
		failExit(1, "%s %s: %s", what, path.c_str(), why);
}

/*
 * The state folder, and the load record's folder in it: a failure from
 * here on is recorded, unless only a rehearsal was asked for.
 */
void openState(Run *r)
{
	std::string why;
	r->stateFd = openStateDir(r->opt.stateDir, &why);
	if (r->stateFd < 0)
		failExit(1, "state folder %s: %s", r->opt.stateDir, why.c_str());
	if (r->opt.rehearseOnly)
		return;
	std::string loaded = std::string(r->opt.stateDir) + "/" ZEL_LOADED_SUBDIR;
	recordFd = openStateSubdir(r->stateFd, ZEL_LOADED_SUBDIR, &why);
	if (recordFd < 0)
		failExit(1, "state folder %s: %s", loaded.c_str(), why.c_str());
	recordIdentity = r->opt.user + "@" + r->opt.realm;
	failOnExitLine(recordFailure);
}

/* Without a spool the real load needs the accelerator: a host without one
 * is told so before anything runs, not by a loader's ioctl. A rehearsal
 * alone never reaches it. */
void checkDevice(Run &r)
{
	r.target = r.opt.spool.empty() ? ZEL_DEVICE : r.opt.spool;
	struct stat st;
	if (r.opt.spool.empty() && !r.opt.rehearseOnly && stat(ZEL_DEVICE, &st) != 0)
		failExit(1, "%s: %s", ZEL_DEVICE, strerror(errno));
}

/* The key_id of the key privpush handed over: the "id" of the last key
 * it listed, "\tid = 0x.. 0x.." in its listing. Empty when it shows none. */
std::string handedKeyId(const std::string &listing)
{
	size_t key = listing.rfind("Key #");
	if (key == std::string::npos)
		return "";
	size_t at = listing.find("\tid = ", key);
	if (at == std::string::npos)
		return "";
	size_t end = listing.find('\n', at);
	std::string values = listing.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
	std::string hex;
	for (size_t i = 0; (i = values.find("0x", i)) != std::string::npos; i += 2) {
		size_t j = i + 2;
		std::string byte;
		while (j < values.size() && isxdigit((unsigned char)values[j]))
			byte += char(tolower((unsigned char)values[j++]));
		if (byte.empty() || byte.size() > 2)
			return "";
		hex += (byte.size() == 1 ? "0" : "") + byte;
	}
	return hex;
}

void recordSuccess(const Run &r)
{
	loadSuccess s;
	s.time = (long long)time(nullptr);
	s.target = r.target;
	s.rehearsal = r.verdict;
	s.keyId = handedKeyId(r.keyOut);
	std::string why;
	if (loadCertFactsFromPem(r.chainOut, &s.certificate, &why) != 0)
		failExit(1, "load: the pair is loaded, but chainpush's certificate cannot be recorded: %s", why.c_str());
	failOnExitLine(nullptr);
	if (writeLoadSuccess(recordFd, recordIdentity, s, &why) != 0)
		failExit(1, "load: the pair is loaded, but not its load record %s: %s", loadRecordName(recordIdentity).c_str(),
		    why.c_str());
}

#ifdef ZEL_LOAD_SANITIZED
/* chainpush frees nothing by design: leak reports would fail its runs. */
const char kChainpushAsan[] = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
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
	failAtExit(wipeSpool);
	failAtExit(endServeAtLeave);
	signal(SIGPIPE, SIG_IGN);
	catchSignals();

	Run r;
	parseOptions(argc, argv, &r.opt);
	sayTimes(r.opt.verbose);
	openState(&r);
	checkDevice(r);
	findPrograms(&r.prog);
	r.identity = "-R " + r.opt.realm + " -U " + r.opt.user;
	r.trust = {r.opt.caFile, r.opt.host, ""};
	std::string why;
	if (checkTrust(&r.trust, &why) != 0)
		failExit(1, "--ca-file %s: %s", r.opt.caFile, why.c_str());
	readPassword(r.opt.tokenPasswordFile, "token password file", &tokenPassword);
	readPassword(r.opt.storePasswordFile, "store password file", &storePassword);

	std::vector<std::string> env = childEnvironment();
	r.plainSetup = {nullptr, env, false};
	r.chainSetup = {r.opt.nssDir, env, true};
#ifdef ZEL_LOAD_SANITIZED
	r.chainSetup.env.push_back(kChainpushAsan);
#endif
	r.keySetup = {nullptr, env, true};
	if (r.opt.store)
		r.keySetup.env.push_back(std::string("KEYVAULT_STORE=") + r.opt.store);

	rehearse(r);
	if (r.opt.rehearseOnly)
		failLeave(0);
	r.chainOut = runLoader(r, "load", chainLoader(r), false);
	r.keyOut = runLoader(r, "load", keyLoader(r), false);
	recordSuccess(r);
	failLeave(0);
}
