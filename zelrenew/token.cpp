// One NSS session on one token, in a child process: the login is
// checked by NSS itself (a password callback that gives up on the
// retry), so a wrong password ends the session before anything changes.
#include "token.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <prinit.h>
#include <secerr.h>

#include "mirror.h"

#include <strtonum.h>

namespace {

struct PasswordArg {
	const char *password;
	int asked;
};

char *givePassword(PK11SlotInfo *, PRBool retry, void *arg)
{
	PasswordArg *a = static_cast<PasswordArg *>(arg);
	/* A retry means the first answer was refused: asking again would only
	 * count another failed login against the token. */
	if (retry || a == nullptr || a->password == nullptr)
		return nullptr;
	a->asked++;
	return PORT_Strdup(a->password);
}

std::string nssError()
{
	const char *text = PR_ErrorToString(PORT_GetError(), PR_LANGUAGE_I_DEFAULT);
	return text ? text : "error " + std::to_string(PORT_GetError());
}

bool sameDer(const CERTCertificate *c, const std::string &der)
{
	return c->derCert.len == der.size() && memcmp(c->derCert.data, der.data(), der.size()) == 0;
}

/* The token's Server-Cert objects, in the order NSS finds them. */
std::vector<CERTCertificate *> serverCerts(const std::string &nick, PasswordArg *arg)
{
	std::vector<CERTCertificate *> out;
	CERTCertList *list = PK11_FindCertsFromNickname(nick.c_str(), arg);
	if (!list)
		return out;
	for (CERTCertListNode *n = CERT_LIST_HEAD(list); !CERT_LIST_END(n, list); n = CERT_LIST_NEXT(n))
		out.push_back(CERT_DupCertificate(n->cert));
	CERT_DestroyCertList(list);
	return out;
}

void freeCerts(std::vector<CERTCertificate *> *v)
{
	for (CERTCertificate *c : *v)
		CERT_DestroyCertificate(c);
	v->clear();
}

CERTCertificate *decode(const std::string &der)
{
	SECItem item = {siBuffer, (unsigned char *)der.data(), (unsigned int)der.size()};
	return CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE);
}

int importCas(const rnTokenJob &job, std::string *why)
{
	PK11SlotInfo *internal = PK11_GetInternalKeySlot();
	for (const std::string &der : job.caCerts) {
		CERTCertificate *c = decode(der);
		if (!c) {
			*why = "a CA certificate of the chain: " + nssError();
			PK11_FreeSlot(internal);
			return -1;
		}
		if (!c->isperm) {
			char *nick = CERT_MakeCANickname(c);
			SECStatus s = PK11_ImportCert(internal, c, CK_INVALID_HANDLE, nick, PR_FALSE);
			PORT_Free(nick);
			if (s != SECSuccess) {
				*why = "cannot store a CA certificate of the chain: " + nssError();
				CERT_DestroyCertificate(c);
				PK11_FreeSlot(internal);
				return -1;
			}
		}
		CERT_DestroyCertificate(c);
	}
	PK11_FreeSlot(internal);
	return 0;
}

int session(const rnTokenJob &job, rnTokenResult *res)
{
	if (!job.hsmConf.empty())
		setenv("SOFTHSM2_CONF", job.hsmConf.c_str(), 1);
	if (chdir(job.nssDir.c_str()) != 0) {
		res->why = job.nssDir + ": " + strerror(errno);
		return RN_TOKEN_FAILED;
	}
	PasswordArg arg = {job.password, 0};
	PK11_SetPasswordFunc(givePassword);
	PR_Init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
	if (NSS_Initialize(".", "", "", "secmod.db", 0) != SECSuccess) {
		res->why = "NSS cannot open the databases of " + job.nssDir + ": " + nssError();
		return RN_TOKEN_FAILED;
	}
	PK11SlotInfo *slot = PK11_FindSlotByName(job.identity.c_str());
	if (!slot) {
		res->why = "no token named " + job.identity;
		return RN_TOKEN_FAILED;
	}
	if (PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, &arg)) {
		if (!job.password)
			return RN_TOKEN_NEEDS_PASSWORD;
		if (PK11_Authenticate(slot, PR_TRUE, &arg) != SECSuccess || !PK11_IsLoggedIn(slot, &arg))
			return PORT_GetError() == SEC_ERROR_BAD_PASSWORD || arg.asked ? RN_TOKEN_BAD_PASSWORD
			                                                             : RN_TOKEN_FAILED;
	}
	std::string nick = job.identity + ":Server-Cert";
	std::vector<CERTCertificate *> found = serverCerts(nick, &arg);
	res->count = int(found.size());
	if (!found.empty())
		res->firstCert.assign((const char *)found[0]->derCert.data, found[0]->derCert.len);
	if (!job.change) {
		freeCerts(&found);
		return RN_TOKEN_OK;
	}
	if (importCas(job, &res->why) != 0)
		return RN_TOKEN_FAILED;
	bool present = false;
	for (CERTCertificate *c : found)
		present = present || sameDer(c, job.newCert);
	if (!present) {
		CERTCertificate *c = decode(job.newCert);
		if (!c || PK11_ImportCert(slot, c, CK_INVALID_HANDLE, "Server-Cert", PR_FALSE) != SECSuccess) {
			res->why = "cannot store the new certificate on the token: " + nssError();
			return RN_TOKEN_FAILED;
		}
		CERT_DestroyCertificate(c);
	}
	for (CERTCertificate *c : found) {
		if (sameDer(c, job.newCert))
			continue;
		if (SEC_DeletePermCertificate(c) != SECSuccess) {
			res->why = "cannot remove an old certificate from the token: " + nssError();
			return RN_TOKEN_FAILED;
		}
	}
	freeCerts(&found);
	std::vector<CERTCertificate *> after = serverCerts(nick, &arg);
	bool ok = after.size() == 1 && sameDer(after[0], job.newCert);
	size_t n = after.size();
	freeCerts(&after);
	if (!ok) {
		res->why = "the token holds " + std::to_string(n) + " Server-Cert objects after the change, not the new one alone";
		return RN_TOKEN_FAILED;
	}
	PK11_FreeSlot(slot);
	NSS_Shutdown();
	return RN_TOKEN_OK;
}

/* The session's header line HEAD: four decimal numbers, one blank apart,
 * each within its bound in MAX. */
bool headerNumbers(const std::string &head, const long long max[4], long long out[4])
{
	size_t at = 0;
	for (int i = 0; i < 4; i++) {
		size_t end = i == 3 ? head.size() : head.find(' ', at);
		if (end == std::string::npos)
			return false;
		const char *bad = nullptr;
		out[i] = strtonum(head.substr(at, end - at).c_str(), 0, max[i], &bad);
		if (bad)
			return false;
		at = end + 1;
	}
	return true;
}

} // namespace

int runTokenJob(const rnTokenJob &job, rnTokenResult *res)
{
	int p[2];
	if (pipe2(p, O_CLOEXEC) != 0) {
		res->why = std::string("pipe: ") + strerror(errno);
		return RN_TOKEN_FAILED;
	}
	pid_t pid = fork();
	if (pid < 0) {
		res->why = std::string("fork: ") + strerror(errno);
		close(p[0]);
		close(p[1]);
		return RN_TOKEN_FAILED;
	}
	if (pid == 0) {
		close(p[0]);
		signal(SIGTERM, SIG_DFL);
		signal(SIGINT, SIG_DFL);
		signal(SIGHUP, SIG_DFL);
		rnTokenResult r;
		int code = session(job, &r);
		/* code, count, the certificate's length, then the text and the
		 * certificate. */
		std::string msg = std::to_string(code) + " " + std::to_string(r.count) + " " +
		    std::to_string(r.firstCert.size()) + " " + std::to_string(r.why.size()) + "\n" + r.why + r.firstCert;
		_exit(writeAll(p[1], msg) ? 0 : 1);
	}
	close(p[1]);
	std::string got;
	char buf[4096];
	ssize_t n;
	while ((n = read(p[0], buf, sizeof buf)) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		got.append(buf, size_t(n));
	}
	close(p[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	/* code, count, the certificate's length, the text's length */
	long long head[4] = {0, 0, 0, 0};
	const long long max[4] = {RN_TOKEN_FAILED, INT_MAX, (long long)got.size(), (long long)got.size()};
	size_t nl = got.find('\n');
	if (nl == std::string::npos || !headerNumbers(got.substr(0, nl), max, head) ||
	    got.size() != nl + 1 + size_t(head[3]) + size_t(head[2])) {
		res->why = WIFSIGNALED(status) ? "the token session ended by signal " + std::to_string(WTERMSIG(status))
		                               : "the token session ended without an answer";
		return RN_TOKEN_FAILED;
	}
	res->count = int(head[1]);
	res->why = got.substr(nl + 1, size_t(head[3]));
	res->firstCert = got.substr(nl + 1 + size_t(head[3]));
	return int(head[0]);
}
