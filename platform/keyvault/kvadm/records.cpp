// The commands that open a user's records without changing what they
// hold: export writes the certificates out, relabel gives a key a new
// label. Both need the user's password, as the records are sealed.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <keyvault.h>
#include <strtonum.h>

#include "args.h"
#include "commands.h"
#include "kvstore.h"
#include "record.h"

static std::string whose(const char *name, const realmRow &r)
{
	return quoted(name) + " in " + realmName(r);
}

// Takes 0 to INT_MAX; other text ends the command, so callers have no failure to check.
static long long keyNumber(const char *s)
{
	const char *errstr;
	long long v = strtonum(s, 0, INT_MAX, &errstr);
	if (errstr != nullptr)
		die("bad key id %s", quoted(s).c_str());
	return v;
}

// One row of the user's keys: its public view and its sealed record.
struct keyRow {
	long long id;
	std::vector<unsigned char> attrs, sealed;
};

static bool readKeyRow(sqlite3_stmt *st, keyRow *out)
{
	// Columns are taken by position, so a statement passed in must select id, attrs and sealed in
	// that order. False means that no row is left, and OUT then keeps what it had; any other
	// result ends the command.
	int rc = sqlite3_step(st);
	if (rc == SQLITE_DONE)
		return false;
	if (rc != SQLITE_ROW)
		sqlDie("cannot read the store");
	// SQLite keeps these blobs only until the statement is stepped, reset or finalised, hence the
	// copies into OUT.
	const unsigned char *a = static_cast<const unsigned char *>(sqlite3_column_blob(st, 1));
	const unsigned char *s = static_cast<const unsigned char *>(sqlite3_column_blob(st, 2));
	out->id = sqlite3_column_int64(st, 0);
	out->attrs.assign(a, a + sqlite3_column_bytes(st, 1));
	out->sealed.assign(s, s + sqlite3_column_bytes(st, 2));
	return true;
}

// The "%type" of a record's public view; 0 when it has none or is damaged.
static uint32_t publicType(const keyRow &k)
{
	nvlist_t *attrs = nullptr;
	uint32_t type = 0;
	if (kvRecordPublic(k.attrs.data(), k.attrs.size(), &attrs) == 0 &&
	    nvlist_lookup_uint32(attrs, KV_ATTR_TYPE, &type) != 0)
		type = 0;
	nvlist_free(attrs);
	return type;
}

// The whole record of K, in held().keys so that the clean-up frees it.
static nvlist_t *openKey(const keyRow &k, long long user, const char *name, const realmRow &r)
{
	// The record key must be in place: both commands call this after unlockUser and before they
	// wipe the key.
	nvlist_t *l = nullptr;
	int err = kvRecordOpen(held().recordKey, k.id, user, k.attrs.data(), k.attrs.size(), k.sealed.data(),
	    k.sealed.size(), &l);
	if (err == EBADMSG)
		die("key %lld of %s is damaged", k.id, whose(name, r).c_str());
	if (err != 0)
		die("cannot open key %lld of %s: %s", k.id, whose(name, r).c_str(), strerror(err));
	held().keys.push_back(l);
	return l;
}

// Leaf first: each certificate that issued no other is followed by its
// issuer, that by its own, and so on; certificates of no chain in the
// order they were stored.
static std::vector<X509 *> leafFirst(std::vector<X509 *> certs)
{
	// CERTS is a copy of the pointers, so taking entries out leaves the caller's vector whole for
	// freeing. Stored as root, intermediate, leaf, they come out as leaf, intermediate, root. Each
	// is given once: with two leaves under one intermediate, the chain follows the first leaf and
	// the second leaf comes after it.
	std::vector<X509 *> out;
	auto issued = [](X509 *issuer, X509 *subject) {
		// Without the pointer test a self-signed certificate would count as having issued another,
		// and an unrelated one stored after it would be taken first.
		return issuer != subject && X509_check_issued(issuer, subject) == X509_V_OK;
	};
	while (!certs.empty()) {
		// Stays 0 when each certificate left issued another one, as when two cross-sign each
		// other, so that every round still removes one and the loop ends.
		size_t leaf = 0;
		for (size_t a = 0; a < certs.size(); a++) {
			bool issuesOne = false;
			for (size_t b = 0; b < certs.size() && !issuesOne; b++)
				issuesOne = issued(certs[a], certs[b]);
			if (!issuesOne) {
				leaf = a;
				break;
			}
		}
		X509 *at = certs[leaf];
		certs.erase(certs.begin() + (long)leaf);
		out.push_back(at);
		for (bool found = true; found;) {
			found = false;
			for (size_t a = 0; a < certs.size(); a++)
				if (issued(certs[a], at)) {
					at = certs[a];
					certs.erase(certs.begin() + (long)a);
					out.push_back(at);
					found = true;
					break;
				}
		}
	}
	// Certificates that do not belong together are expected here, so whatever the checks left in
	// OpenSSL's error queue is dropped.
	ERR_clear_error();
	return out;
}

int cmdExport(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	// Realm and user are required. Any further words are key ids; with none, all of the user's
	// certificates are exported.
	if (argc - i < 2)
		usage(argv[0]);
	const char *name = argv[i + 1];
	std::vector<long long> named;
	for (int k = i + 2; k < argc; k++)
		named.push_back(keyNumber(argv[k]));

	openStore(store, false);
	// One transaction spans the reads of the user and of the keys, so both come from the same
	// state of the store.
	exec("BEGIN", "cannot read the store");
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, name, false);
	// The keys asked for exist, and are certificates, before any password.
	sqlite3_stmt *st = prepare(named.empty() ? "SELECT id, attrs, sealed FROM keys WHERE user = ?1 ORDER BY id"
	                                         : "SELECT id, attrs, sealed FROM keys WHERE user = ?1 AND id = ?2");
	std::vector<keyRow> rows;
	// A single pass over all the user's keys when no id is given, else one pass for each id. A key
	// that is no certificate is passed over in the first case and ends the command in the second.
	for (size_t n = 0; n < (named.empty() ? 1 : named.size()); n++) {
		sqlite3_bind_int64(st, 1, u.id);
		if (!named.empty())
			sqlite3_bind_int64(st, 2, named[n]);
		keyRow k;
		bool any = false;
		while (readKeyRow(st, &k)) {
			any = true;
			bool isCert = publicType(k) == KV_TYPE_CERTIFICATE;
			if (!named.empty() && !isCert)
				die("key %lld of %s is not a certificate", k.id, whose(name, r).c_str());
			if (isCert)
				rows.push_back(k);
		}
		if (!named.empty() && !any)
			die("no key %lld of %s", named[n], whose(name, r).c_str());
		// The statement must be reset before SQLite lets the next id be bound to it.
		sqlite3_reset(st);
	}
	sqlite3_finalize(st);
	if (rows.empty())
		die("%s holds no certificate", whose(name, r).c_str());

	unlockUser(u, r, name, opts[0].set, "password", "Password: ");
	std::vector<X509 *> certs;
	for (const keyRow &k : rows) {
		// An id given twice has two rows, of which only the first counts: 5 7 5 exports 5 and 7.
		// Comparing addresses gives the order, as both rows lie in the same vector.
		bool again = false;
		for (const keyRow &e : rows)
			again = again || (&e < &k && e.id == k.id);
		if (again)
			continue;
		nvlist_t *l = openKey(k, u.id, name, r);
		uint8_t *der = nullptr;
		uint_t len = 0;
		const unsigned char *p = nullptr;
		X509 *cert = nullptr;
		if (nvlist_lookup_uint8_array(l, KV_ATTR_VALUE, &der, &len) == 0) {
			p = der;
			cert = d2i_X509(nullptr, &p, (long)len);
		}
		// d2i_X509 moves p past what it has read, so a p short of the end means extra bytes after
		// the certificate, and the record is refused for them too.
		if (cert == nullptr || p != der + len)
			die("key %lld of %s holds no certificate that can be read", k.id, whose(name, r).c_str());
		certs.push_back(cert);
	}
	// The last record has been opened, so the key need not stay in memory while the output is
	// written.
	OPENSSL_cleanse(held().recordKey, sizeof held().recordKey);
	exec("COMMIT", "cannot read the store");
	closeStore();
	int rc = 0;
	for (X509 *c : leafFirst(certs))
		if (rc == 0 && PEM_write_X509(stdout, c) != 1)
			rc = 1;
	for (X509 *c : certs)
		X509_free(c);
	// Output is buffered, so a failed write, on a full disk for instance, may show only at the
	// flush.
	if (rc != 0 || fflush(stdout) != 0 || ferror(stdout))
		die("cannot write to standard output: %s", strerror(errno));
	return 0;
}

int cmdRelabel(const char *store, int argc, char **argv)
{
	cmdOption opts[] = {{"password-stdin", false, nullptr}};
	int i = parseOptions(argc, argv, opts, 1);
	if (argc - i != 4)
		usage(argv[0]);
	const char *name = argv[i + 1];
	long long id = keyNumber(argv[i + 2]);
	const char *label = argv[i + 3];

	openStore(store, true);
	realmRow r = needRealm(argv[i]);
	kvUser u = needUser(r, name, false);
	// A wrong key costs no password.
	sqlite3_stmt *st = prepare("SELECT id, attrs, sealed FROM keys WHERE id = ?1 AND user = ?2");
	sqlite3_bind_int64(st, 1, id);
	sqlite3_bind_int64(st, 2, u.id);
	keyRow k;
	if (!readKeyRow(st, &k))
		die("no key %lld of %s", id, whose(name, r).c_str());
	sqlite3_reset(st);
	unlockUser(u, r, name, opts[0].set, "password", "Password: ");

	exec("BEGIN IMMEDIATE");
	kvUser again;
	if (!findUser(r, name, &again, false) || again.id != u.id ||
	    memcmp(again.verifier, u.verifier, sizeof u.verifier) != 0)
		die("user %s changed meanwhile", whose(name, r).c_str());
	if (!readKeyRow(st, &k))
		die("no key %lld of %s", id, whose(name, r).c_str());
	sqlite3_finalize(st);
	nvlist_t *l = openKey(k, u.id, name, r);
	int err = nvlist_add_string(l, KV_ATTR_LABEL, label);
	if (err != 0)
		die("cannot relabel key %lld: %s", id, strerror(err));
	sqlite3_stmt *upd = prepare("UPDATE keys SET attrs = ?1, sealed = ?2 WHERE id = ?3");
	storeRecord(upd, held().recordKey, id, u.id, l, "cannot relabel the key", &k.attrs);
	sqlite3_finalize(upd);
	OPENSSL_cleanse(held().recordKey, sizeof held().recordKey);
	commit();
	closeStore();
	printf("relabelled key %lld of %s %s\n", id, whose(name, r).c_str(), quoted(label).c_str());
	return 0;
}
