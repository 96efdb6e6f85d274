// kvadm verify: proves, before anything is loaded, that the private key
// the loader would hand over is sound and, given its certificate, that the
// two belong together and the certificate is in force.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <keyconv.h>
#include <keyvault.h>

#include "args.h"
#include "commands.h"
#include "infile.h"
#include "kvstore.h"
#include "jsontext.h"
#include "keyindex.h"
#include "record.h"
#include "storedkeys.h"

static const size_t maxCertFile = 1 << 20;

static int noPassword(char *, int, int, void *)
{
	return -1;
}

// The first certificate of PATH, PEM (a chain file: its leaf) or DER;
// null after a message.
static X509 *readCertificate(const char *path)
{
	fileBytes fb;
	if (readInputFile(path, maxCertFile, "certificate file", &fb) != 0)
		return nullptr;
	X509 *cert = nullptr;
	if (memmem(fb.p, fb.n, "-----BEGIN ", 11) != nullptr) {
		BIO *bio = BIO_new_mem_buf(fb.p, (int)fb.n);
		cert = bio ? PEM_read_bio_X509(bio, nullptr, noPassword, nullptr) : nullptr;
		BIO_free(bio);
	} else {
		const unsigned char *p = fb.p;
		cert = d2i_X509(nullptr, &p, (long)fb.n);
		if (cert != nullptr && p != fb.p + fb.n) {
			X509_free(cert);
			cert = nullptr;
		}
	}
	ERR_clear_error();
	if (cert == nullptr)
		failSay("%s: no certificate that can be read", path);
	return cert;
}

// The first private key of the user's KEYS in walk order: the one the
// loader hands over. Like the loader, a record that does not open is
// passed over; unlike it, we say so (on standard error when standard
// output carries JSON). Its place in KEYS, or -1 for none.
static long long firstPrivateKey(const std::vector<storedKey> &keys, bool json)
{
	for (size_t n = 0; n < keys.size(); n++) {
		if (keys[n].list == nullptr) {
			if (json)
				failSay("key %lld: does not open, passed over as the loader does", keys[n].id);
			else
				printf("key %lld: does not open (a damaged record), passed over as the loader does\n", keys[n].id);
			continue;
		}
		if (listType(keys[n].list) == KV_TYPE_PRIVATE_KEY)
			return (long long)n;
	}
	return -1;
}

static std::string nameText(X509_NAME *name)
{
	BIO *bio = BIO_new(BIO_s_mem());
	std::string s;
	if (bio != nullptr && X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
		char *p = nullptr;
		long n = BIO_get_mem_data(bio, &p);
		s.assign(p, (size_t)n);
	}
	BIO_free(bio);
	return ::quoted(s); // not std::quoted, which <nlohmann/json.hpp> brings
}

// One check's outcome, as a line ("match: ok, ...") and in JSON.
struct check {
	const char *name;
	const char *result; // "ok", "warning" or "failed"
	std::string detail;
};

// Whether CERTIFICATE (stored as key STOREDID, or given when -1) holds the
// public half of PKEY.
static check checkMatch(X509 *certificate, long long storedId, EVP_PKEY *pkey)
{
	std::string cert = "the certificate " + nameText(X509_get_subject_name(certificate));
	if (storedId >= 0)
		cert += " (key " + std::to_string(storedId) + ")";
	EVP_PKEY *pub = X509_get0_pubkey(certificate);
	int eq = pkey && pub ? EVP_PKEY_eq(pkey, pub) : -2;
	ERR_clear_error();
	if (eq == 1)
		return {"match", "ok", cert + " holds its public key"};
	if (pkey == nullptr)
		return {"match", "failed", "no key to compare"};
	if (pub == nullptr)
		return {"match", "failed", cert + " has a public key that cannot be read"};
	if (eq == 0)
		return {"match", "failed", cert + " holds another " + EVP_PKEY_get0_type_name(pub) + " key"};
	return {"match", "failed",
	    cert + " holds a key of type " + EVP_PKEY_get0_type_name(pub) + ", not " + EVP_PKEY_get0_type_name(pkey)};
}

// Whether CERTIFICATE is in force now; one that ends within WARNDAYS is a
// warning only. *DAYSLEFT gets the whole days to its end.
static check checkValidity(X509 *certificate, int warnDays, int *daysLeft)
{
	const ASN1_TIME *from = X509_get0_notBefore(certificate);
	const ASN1_TIME *until = X509_get0_notAfter(certificate);
	int left = 0;
	int now = certificateNow(certificate, &left);
	*daysLeft = left;
	if (now == 2)
		return {"validity", "failed", "dates that cannot be read"};
	if (now < 0)
		return {"validity", "failed", "not valid before " + timeText(from)};
	if (now > 0)
		return {"validity", "failed", "expired at " + timeText(until)};
	if (left < warnDays) {
		std::string in = left == 0 ? "within a day" : "in " + std::to_string(left) + (left == 1 ? " day" : " days");
		return {"validity", "warning", "ends " + in + ", at " + timeText(until)};
	}
	return {"validity", "ok", "until " + timeText(until)};
}

// The first certificate of the user's that holds the public half of the
// private key LIST: its id, or -1. The certificate goes to *OUT.
static long long storedCertificate(const std::vector<storedKey> &keys, nvlist_t *list, X509 **out)
{
	for (const storedKey &k : keys) {
		if (listType(k.list) != KV_TYPE_CERTIFICATE || !samePublicKey(k.list, list))
			continue;
		if ((*out = listCertificate(k.list)) != nullptr)
			return k.id;
	}
	return -1;
}

// The records verify needs, in id order. With the index (keyindex.h): the
// records that may be private keys up to the first that opens as one, and
// the certificates of its public key up to the first that can be read;
// nothing else is opened. Else every key of the user.
static std::vector<storedKey> neededRecords(long long user)
{
	const unsigned char *recordKey = held().recordKey;
	if (!keyIndexCurrent())
		return userRecords(user, recordKey);
	std::vector<storedKey> out;
	nvlist_t *chosen = nullptr;
	for (long long id : indexedOfType(user, KV_TYPE_PRIVATE_KEY, true)) {
		std::vector<storedKey> k = userRecords(user, {id}, recordKey);
		if (k.empty())
			continue;
		out.push_back(k[0]);
		if (listType(k[0].list) == KV_TYPE_PRIVATE_KEY) {
			chosen = k[0].list;
			break;
		}
	}
	std::string digest = publicKeyDigest(chosen);
	for (long long id : digest.empty() ? std::vector<long long>() : indexedByPublicKey(user, KV_TYPE_CERTIFICATE, digest)) {
		std::vector<storedKey> k = userRecords(user, {id}, recordKey);
		if (k.empty())
			continue;
		out.push_back(k[0]);
		X509 *cert = k[0].list != nullptr && samePublicKey(k[0].list, chosen) ? listCertificate(k[0].list) : nullptr;
		X509_free(cert);
		if (cert != nullptr)
			break;
	}
	std::sort(out.begin(), out.end(), [](const storedKey &a, const storedKey &b) { return a.id < b.id; });
	return out;
}

static std::string joined(const std::vector<std::string> &words)
{
	std::string s;
	for (const std::string &w : words)
		s += (s.empty() ? "" : ", ") + w;
	return s;
}

static void printJson(long long id, const std::vector<check> &checks, X509 *certificate, int daysLeft,
    const char *verdict)
{
	kvJson list = kvJson::array();
	for (const check &c : checks)
		list.push_back({{"name", c.name}, {"result", c.result}, {"detail", c.detail}});
	kvJson doc = {{"format", kJsonFormat}, {"key", id}, {"checks", list}};
	if (certificate != nullptr) {
		doc["not_before"] = isoTimeText(X509_get0_notBefore(certificate));
		doc["not_after"] = isoTimeText(X509_get0_notAfter(certificate));
		doc["days_left"] = daysLeft;
	} else {
		doc["not_before"] = doc["not_after"] = doc["days_left"] = nullptr;
	}
	doc["verdict"] = verdict;
	printf("%s\n", jsonText(doc).c_str());
}

int cmdVerify(const char *store, int argc, char **argv)
{
	// 1 says a check failed; what keeps verify from checking says 2.
	setFailureStatus(2);
	cmdOption opts[] = {{"password-stdin", false, nullptr}, {"days=", false, nullptr}, {"json", false, nullptr},
	    {"strict", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 4);
	if (argc - i != 2 && argc - i != 3)
		usage(argv[0]);
	int warnDays = opts[1].set ? warningDays(opts[1].value) : 30;
	bool json = opts[2].set;
	const char *user = argv[i + 1];
	// The file first: a wrong path costs no password.
	X509 *&certificate = held().certificate;
	if (argc - i == 3 && (certificate = readCertificate(argv[i + 2])) == nullptr)
		fail();

	openStore(store, false);
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, user, false);
	unlockUser(u, r, user, opts[0].set, "password", "Password: ");
	exec("BEGIN", "cannot read the store");
	std::vector<storedKey> keys = neededRecords(u.id);
	exec("COMMIT", "cannot read the store");
	OPENSSL_cleanse(held().recordKey, sizeof held().recordKey);
	closeStore();
	long long at = firstPrivateKey(keys, json);
	std::string which = quoted(user) + " in " + realmName(r);
	if (at < 0)
		die("no private key of %s", which.c_str());
	long long id = keys[(size_t)at].id;
	nvlist_t *list = keys[(size_t)at].list;
	long long certId = -1;
	if (certificate == nullptr)
		certId = storedCertificate(keys, list, &certificate);

	// The key as kvadm list shows it.
	const char *label = nullptr, *keyType = nullptr;
	std::string line = "key " + std::to_string(id);
	if (nvlist_lookup_string(list, KV_ATTR_KEY_TYPE, &keyType) == 0)
		line += " key_type=" + quoted(keyType);
	int bits = keyBits(list);
	if (bits > 0)
		line += " bits=" + std::to_string(bits);
	if (nvlist_lookup_string(list, KV_ATTR_LABEL, &label) == 0)
		line += " label=" + quoted(label);

	std::vector<check> checks;
	std::string why;
	EVP_PKEY *&pkey = held().pkey;
	if (keyFromList(list, &pkey, &why) != 0)
		checks.push_back({"consistency", "failed", "it makes no key: " + why});
	else if (checkPrivateKey(pkey, &why) != 0)
		checks.push_back({"consistency", "failed", why});
	else
		checks.push_back({"consistency", "ok", ""});
	int daysLeft = 0;
	if (certificate != nullptr) {
		checks.push_back(checkMatch(certificate, certId, pkey));
		checks.push_back(checkValidity(certificate, warnDays, &daysLeft));
	} else {
		checks.push_back({"match", "failed", "no certificate given, and none stored holds its public key"});
	}

	std::vector<std::string> failed;
	bool warned = false;
	for (const check &c : checks) {
		if (strcmp(c.result, "failed") == 0)
			failed.push_back(c.name);
		warned = warned || strcmp(c.result, "warning") == 0;
	}
	const char *verdict = !failed.empty() ? "failed" : warned ? "warning" : "ok";
	if (json) {
		printJson(id, checks, certificate, daysLeft, verdict);
	} else {
		printf("%s\n", line.c_str());
		for (const check &c : checks)
			printf("%s: %s%s%s\n", c.name, c.result, c.detail.empty() ? "" : ", ", c.detail.c_str());
	}
	if (!failed.empty()) {
		failSay("key %lld of %s fails: %s", id, which.c_str(), joined(failed).c_str());
		return 1;
	}
	// A warning alone is success unless the caller asked to hear of it.
	return warned && opts[3].set ? 3 : 0;
}
