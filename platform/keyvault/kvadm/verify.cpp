// kvadm verify: proves, before anything is loaded, that the private key
// the loader would hand over is sound and, given its certificate, that the
// two belong together and the certificate is in force.
#include <errno.h>
#include <stdio.h>
#include <string.h>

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
#include "record.h"

static const size_t maxCertFile = 1 << 20;
// A certificate that ends sooner than this is worth a warning.
static const int warnDays = 30;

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
		warnx("%s: no certificate that can be read", path);
	return cert;
}

// The first private key of user U in walk order, opened, in held().keys:
// the one the loader hands over. Like the loader, a record that does not
// open is passed over; unlike it, we say so. Its id, or -1 for none.
static long long firstPrivateKey(const kvUser &u, nvlist_t **out)
{
	sqlite3_stmt *st = prepare("SELECT id, attrs, sealed FROM keys WHERE user = ?1 ORDER BY id");
	sqlite3_bind_int64(st, 1, u.id);
	long long found = -1;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
		long long id = sqlite3_column_int64(st, 0);
		nvlist_t *l = nullptr;
		int err = kvRecordOpen(held().recordKey, id, u.id, sqlite3_column_blob(st, 1),
		    (size_t)sqlite3_column_bytes(st, 1), sqlite3_column_blob(st, 2), (size_t)sqlite3_column_bytes(st, 2), &l);
		if (err != 0) {
			printf("key %lld: does not open (%s), passed over as the loader does\n", id,
			    err == EBADMSG ? "a damaged record" : strerror(err));
			continue;
		}
		uint32_t type;
		if (nvlist_lookup_uint32(l, KV_ATTR_TYPE, &type) == 0 && type == KV_TYPE_PRIVATE_KEY) {
			held().keys.push_back(l);
			*out = l;
			found = id;
			break;
		}
		nvlist_free(l);
	}
	if (rc != SQLITE_ROW && rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	return found;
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
	return quoted(s);
}

static std::string timeText(const ASN1_TIME *t)
{
	BIO *bio = BIO_new(BIO_s_mem());
	std::string s = "?";
	if (bio != nullptr && ASN1_TIME_print_ex(bio, t, ASN1_DTFLGS_ISO8601) == 1) {
		char *p = nullptr;
		long n = BIO_get_mem_data(bio, &p);
		s.assign(p, (size_t)n);
	}
	BIO_free(bio);
	return s;
}

// Whether CERTIFICATE holds the public half of PKEY; a line, and false
// for a failure.
static bool checkMatch(X509 *certificate, EVP_PKEY *pkey)
{
	std::string cert = "the certificate " + nameText(X509_get_subject_name(certificate));
	EVP_PKEY *pub = X509_get0_pubkey(certificate);
	int eq = pkey && pub ? EVP_PKEY_eq(pkey, pub) : -2;
	ERR_clear_error();
	if (eq == 1)
		printf("match: ok, %s holds its public key\n", cert.c_str());
	else if (pkey == nullptr)
		printf("match: failed, no key to compare\n");
	else if (pub == nullptr)
		printf("match: failed, %s has a public key that cannot be read\n", cert.c_str());
	else if (eq == 0)
		printf("match: failed, %s holds another %s key\n", cert.c_str(), EVP_PKEY_get0_type_name(pub));
	else
		printf("match: failed, %s holds a key of type %s, not %s\n", cert.c_str(), EVP_PKEY_get0_type_name(pub),
		    EVP_PKEY_get0_type_name(pkey));
	return eq == 1;
}

// Whether CERTIFICATE is in force now; a line, and false for a failure.
// One that ends within warnDays is a warning only.
static bool checkValidity(X509 *certificate)
{
	const ASN1_TIME *from = X509_get0_notBefore(certificate);
	const ASN1_TIME *until = X509_get0_notAfter(certificate);
	int toStart = 0, toEnd = 0, secStart = 0, secEnd = 0;
	if (ASN1_TIME_diff(&toStart, &secStart, nullptr, from) != 1 || ASN1_TIME_diff(&toEnd, &secEnd, nullptr, until) != 1) {
		ERR_clear_error();
		printf("validity: failed, dates that cannot be read\n");
		return false;
	}
	if (toStart > 0 || secStart > 0) {
		printf("validity: failed, not valid before %s\n", timeText(from).c_str());
		return false;
	}
	if (toEnd < 0 || secEnd < 0) {
		printf("validity: failed, expired at %s\n", timeText(until).c_str());
		return false;
	}
	if (toEnd < warnDays) {
		std::string in = toEnd == 0 ? "within a day" : "in " + std::to_string(toEnd) + (toEnd == 1 ? " day" : " days");
		printf("validity: warning, ends %s, at %s\n", in.c_str(), timeText(until).c_str());
	} else {
		printf("validity: ok, until %s\n", timeText(until).c_str());
	}
	return true;
}

static std::string joined(const std::vector<std::string> &words)
{
	std::string s;
	for (const std::string &w : words)
		s += (s.empty() ? "" : ", ") + w;
	return s;
}

int cmdVerify(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i != 2 && argc - i != 3)
		usage(argv[0]);
	const char *user = argv[i + 1];
	// The file first: a wrong path costs no password.
	X509 *&certificate = held().certificate;
	if (argc - i == 3 && (certificate = readCertificate(argv[i + 2])) == nullptr)
		fail();

	openStore(store, false);
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, user, false);
	unlockUser(u, r, user, opts[0].set, "password", "Password: ");
	nvlist_t *list = nullptr;
	long long id = firstPrivateKey(u, &list);
	OPENSSL_cleanse(held().recordKey, sizeof held().recordKey);
	closeStore();
	std::string which = quoted(user) + " in " + realmName(r);
	if (id < 0)
		die("no private key of %s", which.c_str());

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
	printf("%s\n", line.c_str());

	std::vector<std::string> failed;
	std::string why;
	EVP_PKEY *&pkey = held().pkey;
	if (keyFromList(list, &pkey, &why) != 0) {
		printf("consistency: failed, it makes no key: %s\n", why.c_str());
		failed.push_back("consistency");
	} else if (checkPrivateKey(pkey, &why) != 0) {
		printf("consistency: failed, %s\n", why.c_str());
		failed.push_back("consistency");
	} else {
		printf("consistency: ok\n");
	}
	if (certificate != nullptr) {
		if (!checkMatch(certificate, pkey))
			failed.push_back("match");
		if (!checkValidity(certificate))
			failed.push_back("validity");
	}
	if (!failed.empty())
		die("key %lld of %s fails: %s", id, which.c_str(), joined(failed).c_str());
	return 0;
}
