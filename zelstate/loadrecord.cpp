// The load record, written whole and atomically with nlohmann-json.
#include "loadrecord.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boundedfile.h>

using nlohmann::json;

namespace {

/* More than any record holds: a bound on a file someone else put there. */
constexpr size_t kMaxRecord = 1 << 20;

std::string nameText(const X509_NAME *name)
{
	std::string text;
	BIO *bio = BIO_new(BIO_s_mem());
	if (bio && X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
		char *data = nullptr;
		long n = BIO_get_mem_data(bio, &data);
		text.assign(data, size_t(n));
	}
	BIO_free(bio);
	return text;
}

int unixTime(const ASN1_TIME *t, long long *out)
{
	struct tm tm = {};
	if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
		return -1;
	*out = (long long)timegm(&tm);
	return 0;
}

int factsOf(X509 *x, loadCertFacts *f, std::string *why)
{
	unsigned char md[EVP_MAX_MD_SIZE];
	unsigned int mdLen = 0;
	if (X509_digest(x, EVP_sha256(), md, &mdLen) != 1) {
		*why = "cannot hash the certificate";
		return -1;
	}
	static const char digits[] = "0123456789abcdef";
	f->sha256.clear();
	for (unsigned i = 0; i < mdLen; i++) {
		f->sha256 += digits[md[i] >> 4];
		f->sha256 += digits[md[i] & 15];
	}
	f->subject = nameText(X509_get_subject_name(x));
	f->issuer = nameText(X509_get_issuer_name(x));
	// The serial's magnitude in lower-case hex, byte for byte as the key
	// store keeps it and kvadm list shows it, so that the two compare.
	const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
	int n = ASN1_STRING_length(serial);
	const unsigned char *p = ASN1_STRING_get0_data(serial);
	while (n > 1 && *p == 0)
		p++, n--;
	f->serial.clear();
	for (int i = 0; i < n; i++) {
		f->serial += digits[p[i] >> 4];
		f->serial += digits[p[i] & 15];
	}
	if (f->serial.empty() || unixTime(X509_get0_notBefore(x), &f->notBefore) != 0 ||
	    unixTime(X509_get0_notAfter(x), &f->notAfter) != 0) {
		*why = "cannot read the certificate's serial or dates";
		return -1;
	}
	return 0;
}

json certJson(const loadCertFacts &c)
{
	return json{{"sha256", c.sha256}, {"subject", c.subject}, {"issuer", c.issuer}, {"serial", c.serial},
	    {"not_before", c.notBefore}, {"not_after", c.notAfter}};
}

/* The record's last_success as it stands: null when there is none or it
 * cannot be read, so that a damaged file is replaced, not kept. */
json lastSuccess(int loadedFd, const std::string &name)
{
	std::vector<unsigned char> bytes;
	boundedFault fault;
	if (readBoundedFile(loadedFd, name.c_str(), O_NOFOLLOW, kMaxRecord, &bytes, &fault) != 0)
		return nullptr;
	json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
	if (!doc.is_object() || doc.value("format", 0) != ZEL_LOAD_RECORD_FORMAT)
		return nullptr;
	auto it = doc.find("last_success");
	if (it == doc.end() || !it->is_object())
		return nullptr;
	return *it;
}

int writeAll(int fd, const std::string &text)
{
	size_t done = 0;
	while (done < text.size()) {
		ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return n < 0 ? errno : EIO;
		done += size_t(n);
	}
	return 0;
}

/* Replaces NAME in the folder with TEXT: a temporary file beside it,
 * synced before the rename, and the folder synced after it. */
int replaceFile(int dirfd, const std::string &name, const std::string &text, std::string *why)
{
	unsigned char rnd[8];
	if (getrandom(rnd, sizeof rnd, 0) != sizeof rnd) {
		*why = std::string("getrandom: ") + strerror(errno);
		return -1;
	}
	char suffix[17];
	for (int i = 0; i < 8; i++)
		snprintf(suffix + 2 * i, 3, "%02x", rnd[i]);
	std::string tmp = "." + name + "." + suffix;
	int fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0) {
		*why = tmp + ": " + strerror(errno);
		return -1;
	}
	int e = fchmod(fd, 0600) != 0 ? errno : 0;
	if (!e)
		e = writeAll(fd, text);
	if (!e && fsync(fd) != 0)
		e = errno;
	if (close(fd) != 0 && !e)
		e = errno;
	if (!e && renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0)
		e = errno;
	if (e) {
		unlinkat(dirfd, tmp.c_str(), 0);
		*why = name + ": " + strerror(e);
		return -1;
	}
	if (fsync(dirfd) != 0) {
		*why = std::string("the folder: ") + strerror(errno);
		return -1;
	}
	return 0;
}

/* Two runs for one identity at once: the second waits, so that neither
 * writes a last_success the other had just replaced. */
int writeRecord(int loadedFd, const std::string &identity, const json *success, long long time,
    const std::string *failLine, std::string *why)
{
	std::string name = loadRecordName(identity);
	if (name.empty()) {
		*why = "the identity cannot name a file";
		return -1;
	}
	int lockFd = dup(loadedFd);
	if (lockFd < 0 || flock(lockFd, LOCK_EX) != 0) {
		*why = std::string("lock: ") + strerror(errno);
		if (lockFd >= 0)
			close(lockFd);
		return -1;
	}
	json doc = {{"format", ZEL_LOAD_RECORD_FORMAT}, {"identity", identity}};
	doc["last_success"] = success ? *success : lastSuccess(loadedFd, name);
	json attempt = {{"time", time}, {"ok", failLine == nullptr}};
	if (failLine)
		attempt["line"] = *failLine;
	doc["last_attempt"] = attempt;
	/* Text from outside (file names, children's lines) need not be UTF-8. */
	std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
	int rc = replaceFile(loadedFd, name, text, why);
	close(lockFd); /* the lock goes with it */
	return rc;
}

} // namespace

std::string loadRecordName(const std::string &identity)
{
	if (identity.empty() || identity.find('/') != std::string::npos || identity.find('\0') != std::string::npos)
		return "";
	return identity + ".json";
}

int loadCertFactsFromDer(const unsigned char *der, size_t len, loadCertFacts *f, std::string *why)
{
	const unsigned char *p = der;
	X509 *x = d2i_X509(nullptr, &p, long(len));
	int rc = -1;
	if (!x || p != der + len)
		*why = "not one DER certificate";
	else
		rc = factsOf(x, f, why);
	X509_free(x);
	ERR_clear_error();
	return rc;
}

int loadCertFactsFromPem(const std::string &pem, loadCertFacts *f, std::string *why)
{
	BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
	X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
	int rc = -1;
	if (!x)
		*why = "no PEM certificate";
	else
		rc = factsOf(x, f, why);
	X509_free(x);
	BIO_free(bio);
	ERR_clear_error();
	return rc;
}

int writeLoadSuccess(int loadedFd, const std::string &identity, const loadSuccess &s, std::string *why)
{
	json success = {{"time", s.time}, {"target", s.target}, {"certificate", certJson(s.certificate)}};
	success["key_id"] = s.keyId.empty() ? json(nullptr) : json(s.keyId);
	success["rehearsal"] = s.rehearsal;
	return writeRecord(loadedFd, identity, &success, s.time, nullptr, why);
}

int writeLoadFailure(int loadedFd, const std::string &identity, long long time, const std::string &line,
    std::string *why)
{
	return writeRecord(loadedFd, identity, nullptr, time, &line, why);
}
