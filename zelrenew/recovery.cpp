// The recovery of a renewal cut short: files are put back whole, from
// the journal (undo) or from the rehearsed copies (finish), so no password
// is needed and a kill during the recovery is itself recovered next time.
// The lock that keeps one renewal of an identity at a time is here too.
#include "journal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boundedfile.h>
#include <fail.h>
#include <filetrust.h>
#include <statedir.h>
#include <strtonum.h>

#include "mirror.h"

namespace {

/* How long a recovery waits for a renewal that runs now. */
constexpr int kLockWaitSeconds = 600;

/* An intent record is a few kilobytes: two certificates in hex. */
constexpr size_t kIntentMax = 1 << 20;

/* The intent record of the journal folder ATFD: 0, or -1 with errno. */
int readIntentFile(int atfd, const char *name, std::string *out)
{
	std::vector<unsigned char> bytes;
	boundedFault f;
	int rc = readBoundedFile(atfd, name, O_NOFOLLOW, kIntentMax, &bytes, &f);
	if (rc != 0) {
		errno = rc == BOUNDED_NOT_REGULAR ? EINVAL : rc == BOUNDED_TOO_LARGE ? EFBIG : rc == BOUNDED_CHANGED ? EAGAIN : f.err;
		return -1;
	}
	out->assign(bytes.begin(), bytes.end());
	return 0;
}

/* A folder that the recovery writes into: the one the journal names, and
 * only while no one but root or us could have swapped it. */
int openTarget(const std::string &path, std::string *why)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		*why = path + ": " + strerror(errno);
		return -1;
	}
	if (filetrust_folder(fd, geteuid()) != FILETRUST_OK) {
		*why = path + ": others may change it";
		close(fd);
		return -1;
	}
	return fd;
}

/* The path of the folder open at FD, for the line that names it. */
std::string folderName(int fd)
{
	char buf[4096];
	ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
	if (n <= 0)
		return "the state folder";
	return std::string(buf, size_t(n));
}

std::string folderOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

/* Mirrors the folder NAME of FROMFD over TARGET: the names NAMES, or
 * (empty) every file of both. */
int putBack(int fromfd, const char *name, const std::string &target, std::vector<std::string> names,
    std::string *why)
{
	int src = openat(fromfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (src < 0) {
		*why = std::string(name) + ": " + strerror(errno);
		return -1;
	}
	int dst = openTarget(target, why);
	if (dst < 0) {
		close(src);
		return -1;
	}
	if (names.empty())
		names = filesOfBoth(src, dst);
	std::string what;
	int n = mirrorFiles(src, dst, names, &what);
	if (n < 0)
		*why = target + "/" + what;
	close(src);
	close(dst);
	return n < 0 ? -1 : 0;
}

/* The journal's renewal is over: the intent goes first, so that a kill
 * in the middle leaves a journal that only needs removing. */
int endJournal(int journalfd, int workfd, const std::string &id, std::string *why)
{
	int jfd = openat(journalfd, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (jfd >= 0) {
		if (unlinkat(jfd, "intent.json", 0) != 0 && errno != ENOENT) {
			*why = "intent.json: " + std::string(strerror(errno));
			close(jfd);
			return -1;
		}
		fsync(jfd);
		close(jfd);
	}
	if (removeTree(workfd, id.c_str(), why) != 0 || removeTree(journalfd, id.c_str(), why) != 0)
		return -1;
	return 0;
}

int undo(int jfd, const rnJournal &j, std::string *why)
{
	if (putBack(jfd, "nss", j.nssDir, nssFileNames(), why) != 0)
		return -1;
	if (!j.tokenDir.empty() && putBack(jfd, "token", j.tokenDir, {}, why) != 0)
		return -1;
	return putBack(jfd, "store", folderOf(j.store), storeFileNames(j.store), why);
}

int finish(int workfd, const rnJournal &j, std::string *why)
{
	int wfd = openat(workfd, j.identity.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (wfd < 0) {
		*why = "work/" + j.identity + ": " + strerror(errno);
		return -1;
	}
	/* The token from its rehearsed copy even when the renewal had changed
	 * it already: SoftHSM2 rewrites token.object at every login, in place
	 * (truncated, then written), so a load killed in its login may have
	 * left it empty. The copy holds the same pair; files that are the same
	 * are not written again. */
	int rc = putBack(wfd, "nss", j.nssDir, nssFileNames(), why);
	if (rc == 0 && !j.tokenDir.empty())
		rc = putBack(wfd, ("tokens/" + baseOf(j.tokenDir)).c_str(), j.tokenDir, {}, why);
	if (rc == 0 && j.step != RN_STEP_STORE)
		rc = putBack(wfd, "store", folderOf(j.store), storeFileNames(j.store), why);
	close(wfd);
	return rc;
}

} // namespace

int takeRenewalLock(int statefd, const std::string &identity, std::string *why)
{
	int jfd = openStateSubdir(statefd, "journal", why);
	if (jfd < 0)
		return -1;
	std::string name = identity + ".lock";
	int fd = openat(jfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	close(jfd);
	if (fd < 0) {
		*why = "journal/" + name + ": " + strerror(errno);
		return -1;
	}
	if (flock(fd, LOCK_EX) != 0) {
		*why = "journal/" + name + ": " + strerror(errno);
		close(fd);
		return -1;
	}
	char pid[32];
	int n = snprintf(pid, sizeof pid, "%ld\n", long(getpid()));
	if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, size_t(n), 0) != n) {
		*why = "journal/" + name + ": " + strerror(errno);
		close(fd);
		return -1;
	}
	return fd;
}

int recoverLocked(int statefd, const std::string &id, bool forceUndo, std::string *line)
{
	line->clear();
	std::string why;
	int journalfd = openStateSubdir(statefd, "journal", &why);
	int workfd = journalfd < 0 ? -1 : openStateSubdir(statefd, "work", &why);
	if (workfd < 0) {
		if (journalfd >= 0)
			close(journalfd);
		*line = "recovery: " + id + ": state folder: " + why;
		return -1;
	}
	int rc = 0;
	/* A journal that was never finished being written: nothing changed. */
	if (removeTree(journalfd, (id + ".new").c_str(), &why) != 0)
		rc = -1;
	std::string text;
	int jfd = rc ? -1 : openat(journalfd, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (rc == 0 && jfd < 0 && errno != ENOENT) {
		why = "journal/" + id + ": " + strerror(errno);
		rc = -1;
	}
	if (rc == 0 && jfd >= 0 && readIntentFile(jfd, "intent.json", &text) != 0) {
		if (errno != ENOENT) {
			why = "journal/" + id + "/intent.json: " + strerror(errno);
			rc = -1;
		} else {
			/* An ended renewal's leftovers. */
			close(jfd);
			jfd = -1;
			rc = endJournal(journalfd, workfd, id, &why);
		}
	} else if (rc == 0 && jfd < 0) {
		rc = removeTree(workfd, id.c_str(), &why);
	} else if (rc == 0) {
		rnJournal j;
		rc = parseJournal(text, &j, &why);
		bool parsed = rc == 0;
		if (rc == 0 && j.identity != id) {
			why = "journal/" + id + "/intent.json: the journal of " + j.identity;
			rc = -1;
		}
		bool finishing = !forceUndo && j.step != RN_STEP_BEGUN && j.step != RN_STEP_UNDOING;
		if (rc == 0 && !finishing && j.step != RN_STEP_UNDOING) {
			/* Say where we are going before we go, so that a kill on the
			 * way is resumed the same way. */
			j.step = RN_STEP_UNDOING;
			rc = writeIntent(jfd, j, &why);
		}
		if (rc == 0)
			rc = finishing ? finish(workfd, j, &why) : undo(jfd, j, &why);
		if (rc == 0)
			rc = endJournal(journalfd, workfd, id, &why);
		if (rc == 0 && !forceUndo)
			*line = "recovery: " + id +
			    (finishing ? ": a renewal cut short after its new pair passed the rehearsal was finished; the new "
			                 "certificate and key are in place"
			               : ": a renewal cut short before its new pair passed the rehearsal was undone; the old "
			                 "certificate and key are back");
		else if (rc != 0 && parsed)
			why = std::string(finishing ? "cannot finish" : "cannot undo") + " a renewal cut short: " + why;
	}
	if (jfd >= 0)
		close(jfd);
	close(journalfd);
	close(workfd);
	if (rc != 0)
		*line = "recovery: " + id + ": " + why + "; nothing else was done, and the journal stays in " +
		    folderName(statefd) + "/journal/" + id + " (zel-renew(8), RECOVERY)";
	return rc;
}

int recoverRenewal(int statefd, const std::string &id, std::string *line)
{
	line->clear();
	if (!identityIsFileName(id)) {
		*line = "recovery: the identity cannot name a journal";
		return -1;
	}
	std::string why;
	int jfd = openStateSubdir(statefd, "journal", &why);
	if (jfd < 0) {
		*line = "recovery: " + id + ": state folder: journal: " + why;
		return -1;
	}
	std::string name = id + ".lock";
	int fd = openat(jfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	close(jfd);
	if (fd < 0) {
		*line = "recovery: " + id + ": journal/" + name + ": " + strerror(errno);
		return -1;
	}
	int waited = 0;
	while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK && errno != EINTR) {
			*line = "recovery: " + id + ": journal/" + name + ": " + strerror(errno);
			close(fd);
			return -1;
		}
		/* The renewal that holds it may be the one running us: its own
		 * rehearsal and load must not undo it. */
		char buf[32] = {0};
		ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
		if (n > 0 && buf[n - 1] == '\n')
			buf[n - 1] = 0;
		const char *bad = nullptr;
		long holder = n > 0 ? long(strtonum(buf, 1, INT_MAX, &bad)) : 0;
		if (holder == long(getppid())) {
			close(fd);
			return 0;
		}
		if (waited++ >= kLockWaitSeconds) {
			*line = "recovery: " + id + ": a renewal of it (process " + std::to_string(holder) +
			    ") has held journal/" + name + " for " + std::to_string(kLockWaitSeconds) + " s";
			close(fd);
			return -1;
		}
		sleep(1);
	}
	int rc = recoverLocked(statefd, id, false, line);
	close(fd);
	return rc;
}

void recoverRenewalOrDie(const char *stateDir, const std::string &identity)
{
	std::string why;
	const char *dir = stateDir ? stateDir : ZEL_STATE_DIR_DEFAULT;
	int fd = openStateDir(dir, &why);
	if (fd < 0)
		failExit(1, "state folder %s: %s", dir, why.c_str());
	std::string line;
	int rc = recoverRenewal(fd, identity, &line);
	close(fd);
	if (rc != 0)
		failExit(1, "%s", line.c_str());
	if (!line.empty())
		failSay("%s", line.c_str());
}
