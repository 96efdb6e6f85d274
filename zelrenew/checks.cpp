#include "checks.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <passwordfile.h>

#include "config.h"
#include "journal.h"
#include "mirror.h"
#include "newpair.h"
#include "pathtrust.h"
#include "renewal.h"

namespace {

const char kDefaultStore[] = "/var/lib/keyvault/keyvault.db";
const char kSystemHsmConf[] = "/etc/softhsm/softhsm2.conf";

void trustedFile(const std::string &path, std::string *real)
{
	std::string why, dummy;
	if (checkTrustedFile(path, real ? real : &dummy, &why) != 0)
		quit(prefixed(why));
}

/* The first line of the password file PATH into *S: the file and each
 * folder on the way trusted, the file readable by us alone, no NUL, and
 * no carriage return at the line's end, which a prompt would have ended
 * the line at. */
void readPassword(const std::string &path, const char *what, Secret *s)
{
	std::string real;
	trustedFile(path, &real);
	std::string why;
	/* One byte more than a password may hold: a line that long is no
	 * password, one that ends in CR says so first. */
	int rc = readPasswordFile(real.c_str(), PASSWORDFILE_PRIVATE, s->text, sizeof s->text, &why);
	std::string line = std::string(what) + " " + path + ": ";
	switch (rc) {
	case 0:
		break;
	case PASSWORDFILE_OPEN_MODE:
		quit(prefixed(path + ": others may read the password"));
	case PASSWORDFILE_NOT_OURS:
		quit(prefixed(path + ": " + why));
	case PASSWORDFILE_NOT_REGULAR:
		quit(prefixed(real + ": " + why + ", not a regular file"));
	case PASSWORDFILE_OPEN_FAILED:
		quit(prefixed("cannot read " + path));
	case PASSWORDFILE_READ_FAILED:
		quit(prefixed("cannot read " + real));
	default:
		quit(prefixed(line + "its first line is no password"));
	}
	size_t len = strlen(s->text);
	bool cr = len > 0 && s->text[len - 1] == '\r';
	if (cr || len > PASSPHRASE_MAX) {
		explicit_bzero(s->text, sizeof s->text);
		quit(prefixed(line + (cr ? "its line ends in CR" : "its first line is no password")));
	}
	s->set = true;
}

/* The SoftHSM2 configuration's token folder, or empty. */
std::string tokenDirOf(const std::string &conf)
{
	std::string text, why;
	if (readSmallFile(conf, 64 * 1024, &text, &why) != 0)
		quit(prefixed(why));
	std::string dir;
	for (const std::string &line : linesOf(text)) {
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

} // namespace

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
