/*
 * zel-renew: certbot's deploy hook. For the identity that renew.conf maps
 * the renewed lineage to, it puts the new certificate on the identity's
 * token and the new key into the key store, and loads the pair, as one
 * renewal that a kill at any moment cannot leave half done:
 *
 *   1. everything is checked first: who may change each file, the token
 *      password (one login), the new pair's consistency and dates;
 *   2. the journal (journal.h) takes the files that undo the renewal;
 *   3. the store password (the replace, on a copy), the new pair against
 *      the store, and zel-load's rehearsal, all on copies in the state
 *      folder that share nothing with the real token;
 *   4. the token and then the store are changed, each step recorded;
 *   5. zel-load loads the pair. A failed load puts the old pair back and
 *      loads it.
 * The next run of zel-renew or zel-load for the identity finishes or
 * undoes a renewal that was cut short.
 */
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fail.h>
#include <passphrase.h>
#include <procguard.h>
#include <statedir.h>
#include <textescape.h>

#include "config.h"
#include "journal.h"
#include "mirror.h"
#include "newpair.h"
#include "pathtrust.h"
#include "runprog.h"
#include "token.h"

namespace {

const char kUsage[] = "usage: zel-renew [-c CONFIG] [--state-dir DIR]";
const char kDefaultConfig[] = "/etc/zel/renew.conf";
const char kDefaultStore[] = "/var/lib/keyvault/keyvault.db";
const char kSystemHsmConf[] = "/etc/softhsm/softhsm2.conf";
const char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

struct Secret {
	bool set = false;
	char text[PASSPHRASE_MAX + 2] = {0};
};

Secret tokenPassword, storePassword;

void wipe(Secret *s)
{
	explicit_bzero(s->text, sizeof s->text);
	s->set = false;
}

/* Everything a step needs, and what the failure path must put back. */
struct Renewal {
	rnConfig conf;
	std::string confPath;
	std::string lineage, name, where;
	std::string user, realm;
	std::string zelLoad, kvadm;
	std::string keyFile, chainFile; /* real paths of the lineage's files */
	std::string store, nssDir, hsmConf, tokenDir, stateDir;
	int statefd = -1;
	int lockfd = -1;
	bool journal = false;  /* journal/ID is written */
	bool changing = false; /* the real token or store may have changed */
	bool loading = false;  /* the real load began */
	rnJournal j;
	rnNewPair pair;
};

Renewal R;

void wipeSecrets()
{
	wipe(&tokenPassword);
	wipe(&storePassword);
}

/* The one failure line, the passwords wiped, status 1. */
[[noreturn]] void quit(const std::string &line)
{
	failExit(1, "%s", line.c_str());
}

std::string prefixed(const std::string &what)
{
	return R.where.empty() ? what : R.where + ": " + what;
}

std::vector<std::string> loadArgs(const std::string &nss, const std::string &store, bool rehearse)
{
	std::vector<std::string> a = {R.zelLoad, "--nss-dir", nss, "--store", store, "--state-dir", R.stateDir};
	if (!R.conf.tokenPasswordFile.empty())
		a.insert(a.end(), {"--token-password-file", R.conf.tokenPasswordFile});
	a.insert(a.end(), {"--store-password-file", R.conf.storePasswordFile});
	if (!R.conf.caFile.empty())
		a.insert(a.end(), {"--ca-file", R.conf.caFile});
	if (!R.conf.host.empty())
		a.insert(a.end(), {"--host", R.conf.host});
	if (rehearse)
		a.push_back("--rehearse-only");
	else if (!R.conf.spool.empty())
		a.insert(a.end(), {"--spool", R.conf.spool});
	a.push_back(R.j.identity);
	return a;
}

std::vector<std::string> envWith(const std::string &hsmConf)
{
	std::vector<std::string> env = {kPath};
	if (!hsmConf.empty())
		env.push_back("SOFTHSM2_CONF=" + hsmConf);
	return env;
}

/* The real load; "" when it passed, else zel-load's line. */
std::string realLoad()
{
	rnRun run;
	int e = runProgram(loadArgs(R.nssDir, R.store, false), envWith(R.hsmConf), nullptr, &run);
	if (e)
		return R.zelLoad + ": " + strerror(e);
	if (run.status != 0) {
		std::string l = lastLineOf(run.err);
		return l.empty() ? "status " + std::to_string(run.status) : l;
	}
	return "";
}

/* A failure: what changed goes back, and the line says what is left. */
[[noreturn]] void fail(const std::string &what)
{
	/* A step that failed because the stop reached it too says first that
	 * it was stopped. */
	int sig = stopSignal();
	std::string why = what;
	if (sig && what.compare(0, 11, "stopped by ") != 0)
		why = "stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + "): " + what;
	std::string line = prefixed(why);
	if (!R.journal)
		quit(line);
	std::string rec;
	int rc = recoverLocked(R.statefd, R.j.identity, true, &rec);
	if (rc != 0)
		quit(line + "; " + rec + "; run zel-load " + R.j.identity + " (or the next boot) to recover it");
	if (!R.changing)
		quit(line + "; nothing changed");
	if (!R.loading)
		quit(line + "; the old certificate and key are back");
	std::string again = realLoad();
	if (again.empty())
		quit(line + "; the old certificate and key are back and loaded");
	std::string how = line.size() >= again.size() && line.compare(line.size() - again.size(), again.size(), again) == 0
	    ? "the same way"
	    : "too (" + again + ")";
	quit(line + "; the old certificate and key are back, but loading them failed " + how +
	    ": the accelerator may hold a mismatched pair; run systemctl restart zel-load@" + R.j.identity);
}

void stopIfSignalled()
{
	int sig = stopSignal();
	if (sig)
		fail("stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
}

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

void trustedFile(const std::string &path, std::string *real)
{
	std::string why, dummy;
	if (checkTrustedFile(path, real ? real : &dummy, &why) != 0)
		quit(prefixed(why));
}

void readPassword(const std::string &path, const char *what, Secret *s)
{
	std::string real;
	trustedFile(path, &real);
	struct stat st;
	if (stat(real.c_str(), &st) != 0)
		quit(prefixed("cannot read " + path));
	if (st.st_mode & 044)
		quit(prefixed(path + ": others may read the password"));
	std::string text, why;
	if (readSmallFile(real, 64 * 1024, &text, &why) != 0)
		quit(prefixed(why));
	size_t nl = text.find('\n');
	std::string first = text.substr(0, nl);
	explicit_bzero(&text[0], text.size());
	bool cr = !first.empty() && first.back() == '\r';
	bool ok = !cr && first.size() <= PASSPHRASE_MAX && first.find('\0') == std::string::npos;
	if (ok) {
		memcpy(s->text, first.data(), first.size());
		s->text[first.size()] = 0;
		s->set = true;
	}
	explicit_bzero(&first[0], first.size());
	if (cr)
		quit(prefixed(std::string(what) + " " + path + ": its line ends in CR"));
	if (!ok)
		quit(prefixed(std::string(what) + " " + path + ": its first line is no password"));
}

/* The SoftHSM2 configuration's token folder, or empty. */
std::string tokenDirOf(const std::string &conf)
{
	std::string text, why;
	if (readSmallFile(conf, 64 * 1024, &text, &why) != 0)
		quit(prefixed(why));
	std::string dir;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(pos, end - pos);
		pos = end + 1;
		size_t eq = line.find('=');
		if (eq == std::string::npos || line[0] == '#')
			continue;
		auto trim = [](std::string s) {
			size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
			return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
		};
		std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
		if (key == "directories.tokendir")
			dir = value;
		if (key == "objectstore.backend" && value != "file")
			quit(prefixed(conf + ": the token is kept in \"" + value +
			    "\", not in files that a renewal can take back; renew by hand (kvadm(8))"));
	}
	if (dir.empty() || dir[0] != '/')
		quit(prefixed(conf + ": no absolute directories.tokendir"));
	return dir;
}

/* The one folder of TOKENDIR that holds the token named IDENTITY. */
std::string findTokenFolder(const std::string &tokendir)
{
	std::string why;
	int fd = openTrustedFolder(tokendir, &why);
	if (fd < 0)
		quit(prefixed(why));
	/* A PKCS #11 label: 32 bytes, padded with blanks. */
	std::string label = R.j.identity.substr(0, 32);
	label.resize(32, ' ');
	std::vector<std::string> hits;
	int d = dup(fd);
	if (DIR *dir = d >= 0 ? fdopendir(d) : nullptr) {
		while (dirent *e = readdir(dir)) {
			if (e->d_name[0] == '.')
				continue;
			std::string text;
			std::string obj = tokendir + "/" + e->d_name + "/token.object";
			std::string w;
			if (readSmallFile(obj, 1 << 20, &text, &w) == 0 && text.find(label) != std::string::npos)
				hits.push_back(tokendir + "/" + e->d_name);
		}
		closedir(dir);
	}
	close(fd);
	if (hits.size() != 1)
		quit(prefixed(tokendir + ": " + (hits.empty() ? "no token folder holds the token " + R.j.identity
		                                              : "more than one folder holds the token " + R.j.identity)));
	return hits[0];
}

/* Whether the NSS folder's module list names SoftHSM2 (the one module
 * whose token a renewal can copy), only the internal token, or another. */
enum { MODULES_INTERNAL, MODULES_SOFTHSM, MODULES_OTHER };
int nssModules(const std::string &nss, std::string *other)
{
	std::string text, why;
	if (readSmallFile(nss + "/pkcs11.txt", 1 << 20, &text, &why) != 0)
		return MODULES_INTERNAL;
	int kind = MODULES_INTERNAL;
	size_t pos = 0;
	while ((pos = text.find("library=", pos)) != std::string::npos) {
		if (pos != 0 && text[pos - 1] != '\n') {
			pos++;
			continue;
		}
		size_t end = text.find('\n', pos);
		std::string lib = text.substr(pos + 8, end == std::string::npos ? std::string::npos : end - pos - 8);
		pos += 8;
		if (lib.empty())
			continue;
		if (lib.find("libsofthsm2") != std::string::npos) {
			if (kind == MODULES_INTERNAL)
				kind = MODULES_SOFTHSM;
		} else {
			*other = lib;
			kind = MODULES_OTHER;
		}
	}
	return kind;
}

void checkEverything()
{
	std::string why;
	/* The lineage's files, the password files, the CA file. */
	trustedFile(R.lineage + "/privkey.pem", &R.keyFile);
	trustedFile(R.lineage + "/fullchain.pem", &R.chainFile);
	std::string keyPem, chainPem;
	if (readSmallFile(R.keyFile, 1 << 20, &keyPem, &why) != 0 || readSmallFile(R.chainFile, 1 << 20, &chainPem, &why) != 0)
		quit(prefixed(why));
	if (!R.conf.caFile.empty())
		trustedFile(R.conf.caFile, nullptr);
	readPassword(R.conf.storePasswordFile, "store password file", &storePassword);
	if (!R.conf.tokenPasswordFile.empty())
		readPassword(R.conf.tokenPasswordFile, "token password file", &tokenPassword);

	/* The store: its folder, the file and its journals. */
	R.store = R.conf.store.empty() ? kDefaultStore : R.conf.store;
	if (R.store[0] != '/')
		quit(prefixed("store " + R.store + ": not an absolute path"));
	struct stat st;
	if (stat(R.store.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		quit(prefixed("no key store " + R.store));
	std::string storeDir = R.store.substr(0, R.store.rfind('/'));
	int sfd = openTrustedFolder(storeDir.empty() ? "/" : storeDir, &why);
	if (sfd < 0 || checkFilesIn(sfd, storeDir, storeFileNames(R.store), &why) != 0)
		quit(prefixed(why));
	close(sfd);

	/* The NSS folder and its files, before NSS reads any of them. */
	R.nssDir = R.conf.nssDir;
	if (R.nssDir[0] != '/')
		quit(prefixed("nss-dir " + R.nssDir + ": not an absolute path"));
	int nfd = openTrustedFolder(R.nssDir, &why);
	if (nfd < 0) {
		if (why.find("No such file") != std::string::npos || why.find("Not a directory") != std::string::npos)
			quit(prefixed("no NSS folder " + R.nssDir));
		quit(prefixed(why));
	}
	if (checkFilesIn(nfd, R.nssDir, nssFileNames(), &why) != 0)
		quit(prefixed(why));
	close(nfd);

	/* The token's own files, when they are files. */
	std::string other;
	int modules = nssModules(R.nssDir, &other);
	if (modules == MODULES_OTHER)
		quit(prefixed(R.nssDir + "/pkcs11.txt: the module " + other +
		    " keeps a token whose files a renewal cannot take back; renew by hand (kvadm(8))"));
	if (modules == MODULES_SOFTHSM) {
		R.hsmConf = R.conf.hsmConf;
		if (R.hsmConf.empty() && getenv("SOFTHSM2_CONF"))
			R.hsmConf = getenv("SOFTHSM2_CONF");
		if (R.hsmConf.empty())
			R.hsmConf = kSystemHsmConf;
		std::string real;
		trustedFile(R.hsmConf, &real);
		R.hsmConf = real;
		R.tokenDir = findTokenFolder(tokenDirOf(R.hsmConf));
		int tfd = openTrustedFolder(R.tokenDir, &why);
		if (tfd < 0 || checkFilesIn(tfd, R.tokenDir, regularFiles(tfd), &why) != 0)
			quit(prefixed(why));
		close(tfd);
	}

	/* The new pair itself. */
	if (checkNewPair(keyPem, chainPem, R.keyFile, R.chainFile, &R.pair, &why) != 0) {
		explicit_bzero(&keyPem[0], keyPem.size());
		quit(prefixed(why));
	}
	explicit_bzero(&keyPem[0], keyPem.size());
}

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

int tokenJob(const std::string &nss, const std::string &hsmConf, bool change, rnTokenResult *res)
{
	rnTokenJob job;
	job.nssDir = nss;
	job.hsmConf = hsmConf;
	job.identity = R.j.identity;
	job.password = tokenPassword.set ? tokenPassword.text : nullptr;
	job.change = change;
	job.newCert = R.pair.chain[0];
	job.caCerts.assign(R.pair.chain.begin() + 1, R.pair.chain.end());
	return runTokenJob(job, res);
}

std::string tokenFailure(int code, const rnTokenResult &res)
{
	if (code == RN_TOKEN_BAD_PASSWORD)
		return "the token refused the password of " + R.conf.tokenPasswordFile;
	if (code == RN_TOKEN_NEEDS_PASSWORD)
		return "the token " + R.j.identity + " needs a password, and no token-password-file is in " + R.confPath;
	return res.why;
}

/* kvadm with the store password on its standard input. */
void kvadm(const std::string &store, std::vector<std::string> args, const std::string &what)
{
	std::vector<std::string> argv = {R.kvadm, "-s", store};
	argv.insert(argv.end(), args.begin(), args.end());
	std::string input = std::string(storePassword.text) + "\n";
	rnRun run;
	int e = runProgram(argv, {kPath}, &input, &run);
	explicit_bzero(&input[0], input.size());
	if (e)
		fail(what + ": " + R.kvadm + ": " + strerror(e));
	stopIfSignalled();
	if (run.status != 0) {
		std::string l = lastLineOf(run.err);
		if (l.find("password") != std::string::npos)
			fail("the key store refused the password of " + R.conf.storePasswordFile + ": " + l);
		fail(what + ": " + l);
	}
}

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
