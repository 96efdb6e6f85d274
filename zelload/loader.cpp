#include "loader.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <vector>

#include <fail.h>

#include "say.h"

namespace {

/* The loader's own words. No password: each loader asks for its own on
 * its terminal, where it is answered. */
std::vector<const char *> loaderWords(const zlRun &r, const std::string &path)
{
	return {path.c_str(), "-R", r.opt.realm.c_str(), "-U", r.opt.user.c_str()};
}

/* Why a loader that asked for its password did not get through: the
 * password was refused (it asked again, or the store said so), or there
 * was none to give. Empty when the password is not the reason. */
std::string passwordTrouble(const zlLoader &l, const zlFinished &f)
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

} // namespace

zlLoader chainLoader(const zlRun &r)
{
	return {"chainpush", &r.prog.chainpush, &r.chainSetup, r.tokenPassword, "token", &r.opt.tokenPasswordFile};
}

zlLoader keyLoader(const zlRun &r)
{
	return {"privpush", &r.prog.privpush, &r.keySetup, r.storePassword, "store", &r.opt.storePasswordFile};
}

/* A stop asked for between two steps starts no further one, except in
 * the real load: once chainpush has handed the new chain over, the old
 * key beside it would fail every handshake, so privpush still runs and
 * the stop comes after it. */
std::string runLoader(const zlRun &r, const char *phase, const zlLoader &l, bool emulated)
{
	const char *name = l.name;
	const std::string &path = *l.path;
	bool completesPair = !emulated && path == r.prog.privpush;
	std::vector<const char *> w = loaderWords(r, path);
	/* The rehearsal's zelemu keeps its items in the private spool; a
	 * real load into a spool is the same call on the spool named. */
	const std::string *spool = emulated ? &r.rehearsalSpool : r.opt.spool.empty() ? nullptr : &r.opt.spool;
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
