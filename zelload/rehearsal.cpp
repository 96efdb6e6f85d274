#include "rehearsal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fail.h>
#include <strtonum.h>

#include "loader.h"
#include "privdir.h"
#include "say.h"

namespace {

/* How long zelemu serve may take to listen, and to end after its one
 * connection: bounds on a helper that hangs, not measures. */
constexpr int kServeStartMs = 10000;
constexpr int kServeEndMs = 10000;

zlPrivateDir privateDir;

/* zelemu serve, started before zelemu show runs: both read the spool, and
 * serve's start-up (which checks the pair too) then costs no time of its
 * own. Only show's verdict decides; a serve that is still running when the
 * run ends goes with it. */
zlRunning serveRun = {-1, -1, -1, -1, -1};

void checkShow(zlRun &r)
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

void startServe(const zlRun &r)
{
	std::vector<char *> argv = words({r.prog.zelemu.c_str(), "serve", "--listen", "127.0.0.1:0", "--count", "1",
	    privateDir.spool.c_str()});
	int e = startChild(argv.data(), &r.plainSetup, &serveRun);
	if (e)
		failExit(1, "rehearsal: zelemu serve: %s", strerror(e));
}

void checkHandshake(const zlRun &r)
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

} // namespace

void endRehearsalServe()
{
	if (serveRun.pid > 0)
		kill(-serveRun.pid, SIGKILL);
}

void wipeRehearsalSpool()
{
	std::string what;
	int e = wipePrivateDir(&privateDir, &what);
	if (e)
		failSay("%s: cannot wipe: %s; it may hold the private key", what.c_str(), strerror(e));
}

void rehearse(zlRun &r)
{
	std::string what;
	int e = makePrivateDir(&privateDir, r.stateFd, r.opt.stateDir, &what);
	if (e)
		failExit(1, "rehearsal: private spool: %s: %s", what.c_str(), strerror(e));
	r.rehearsalSpool = privateDir.spool;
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
