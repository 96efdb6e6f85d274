#include "steps.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <statedir.h>

#include "journal.h"
#include "mirror.h"
#include "renewal.h"
#include "runprog.h"
#include "tools.h"

namespace {

/* Copies the folder SRC's files NAMES (empty: all) into the folder NAME
 * of ATFD, made afresh. */
void copyInto(const std::string &src, const std::vector<std::string> &names, int atfd, const std::string &name)
{
	std::string why;
	int s = open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int d = s < 0 ? -1 : openFolderIn(atfd, name.c_str(), &why);
	if (s < 0 || d < 0 || mirrorFiles(s, d, names.empty() ? regularFiles(s) : names, &why, 0600) < 0)
		fail("cannot copy " + src + " into the state folder: " + (why.empty() ? strerror(errno) : why));
	close(s);
	close(d);
}

std::string folderPath(int fd)
{
	char buf[PATH_MAX];
	ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
	if (n <= 0)
		fail("cannot name a folder of the state folder");
	buf[n] = 0;
	return buf;
}

/* journal/ID: the undo files first, the intent last, then the rename
 * that makes it a journal. Before the renewal's first login. */
void writeJournal(int journalfd)
{
	std::string why;
	std::string tmp = R.j.identity + ".new";
	if (removeTree(journalfd, tmp.c_str(), &why) != 0)
		fail("state folder: " + why);
	int t = openFolderIn(journalfd, tmp.c_str(), &why);
	if (t < 0)
		fail("state folder: " + why);
	copyInto(R.nssDir, nssFileNames(), t, "nss");
	if (!R.tokenDir.empty())
		copyInto(R.tokenDir, {}, t, "token");
	copyInto(R.store.substr(0, R.store.rfind('/')), storeFileNames(R.store), t, "store");
	R.j.step = RN_STEP_BEGUN;
	if (writeIntent(t, R.j, &why) != 0)
		fail("state folder: journal: " + why);
	close(t);
	if (renameat(journalfd, tmp.c_str(), journalfd, R.j.identity.c_str()) != 0 || fsync(journalfd) != 0)
		fail(std::string("state folder: journal: ") + strerror(errno));
	R.journal = true;
}

void setStep(int jfd, const char *step)
{
	std::string why;
	R.j.step = step;
	if (writeIntent(jfd, R.j, &why) != 0)
		fail("state folder: journal: " + why);
}

} // namespace

void renew()
{
	std::string why;
	int journalfd = openStateSubdir(R.statefd, "journal", &why);
	int workfd = journalfd < 0 ? -1 : openStateSubdir(R.statefd, "work", &why);
	if (workfd < 0)
		quit(prefixed("state folder " + R.stateDir + ": " + why));

	writeJournal(journalfd);
	int jfd = openat(journalfd, R.j.identity.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (jfd < 0)
		fail(std::string("state folder: journal: ") + strerror(errno));

	/* The one check login: the password, and the certificate it holds. */
	rnTokenResult res;
	int code = tokenJob(R.nssDir, R.hsmConf, false, &res);
	stopIfSignalled();
	if (code != RN_TOKEN_OK)
		fail(tokenFailure(code, res));
	R.j.oldCert = res.firstCert;
	setStep(jfd, RN_STEP_BEGUN);

	/* The copies, from the undo files: the state before any login. */
	if (removeTree(workfd, R.j.identity.c_str(), &why) != 0)
		fail("state folder: work: " + why);
	int w = openFolderIn(workfd, R.j.identity.c_str(), &why);
	if (w < 0)
		fail("state folder: work: " + why);
	std::string work = folderPath(w);
	copyInto(folderPath(jfd) + "/nss", nssFileNames(), w, "nss");
	std::string workHsm = R.hsmConf;
	if (!R.tokenDir.empty()) {
		std::string tb = R.tokenDir.substr(R.tokenDir.rfind('/') + 1);
		int tk = openFolderIn(w, "tokens", &why);
		if (tk < 0)
			fail("state folder: work: " + why);
		copyInto(folderPath(jfd) + "/token", {}, tk, tb);
		close(tk);
		workHsm = work + "/softhsm2.conf";
		std::string conf = "directories.tokendir = " + work + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
		if (writeFileAtomic(w, "softhsm2.conf", conf, &why) != 0)
			fail("state folder: work: " + why);
	}
	copyInto(folderPath(jfd) + "/store", storeFileNames(R.store), w, "store");
	std::string workStore = work + "/store/" + R.store.substr(R.store.rfind('/') + 1);

	/* The store password and the new pair, on the copy of the store. */
	kvadm(workStore, {"key-import", "--replace", "--password-stdin", "--label", R.name, R.realm, R.user, R.keyFile, R.chainFile},
	    "the key store refused the new key");
	kvadm(workStore, {"verify", "--password-stdin", R.realm, R.user, R.chainFile}, "the new pair does not check");

	/* The new certificate on the copy of the token, and the rehearsal. */
	code = tokenJob(work + "/nss", workHsm, true, &res);
	stopIfSignalled();
	if (code != RN_TOKEN_OK)
		fail("on the rehearsal's copy of the token: " + tokenFailure(code, res));
	rnRun run;
	int e = runProgram(loadArgs(work + "/nss", workStore, true), envWith(workHsm), nullptr, &run);
	if (e)
		fail(R.zelLoad + ": " + strerror(e));
	stopIfSignalled();
	if (run.status != 0)
		fail("the new pair failed its rehearsal: " + lastLineOf(run.err));
	if (syncfs(w) != 0)
		fail(std::string("state folder: work: ") + strerror(errno));
	close(w);
	setStep(jfd, RN_STEP_REHEARSED);

	/* The real change: the token, then the store, each one step. */
	R.changing = true;
	code = tokenJob(R.nssDir, R.hsmConf, true, &res);
	if (code != RN_TOKEN_OK)
		fail(tokenFailure(code, res));
	setStep(jfd, RN_STEP_TOKEN);
	stopIfSignalled();
	kvadm(R.store, {"key-import", "--replace", "--password-stdin", "--label", R.name, R.realm, R.user, R.keyFile, R.chainFile},
	    "the key store refused the new key");
	setStep(jfd, RN_STEP_STORE);
	stopIfSignalled();

	R.loading = true;
	std::string line = realLoad();
	if (!line.empty())
		fail("the load failed: " + line);
	if (recoverLocked(R.statefd, R.j.identity, false, &why) != 0)
		quit(prefixed("renewed and loaded, but " + why));
	close(jfd);
	close(journalfd);
	close(workfd);
}
