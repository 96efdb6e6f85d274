/*
 * What zel-status reports: each identity's load record beside what the key
 * store holds for it now, read without a password.
 */
#ifndef ZELSTATUS_STATUS_H
#define ZELSTATUS_STATUS_H

#include <optional>
#include <string>
#include <vector>

/* A certificate as the store's listing and the load record describe it. */
struct zsCertificate {
	std::string sha256;  /* lowercase hex */
	std::string subject; /* RFC 2253 */
	std::string issuer;
	std::string serial; /* lowercase hex */
	long long notBefore = 0, notAfter = 0; /* Unix seconds */
};

/* One certificate of the store, with whose it is. */
struct zsStoredCertificate {
	std::string realm, user;
	long long key = 0;
	std::optional<std::string> keyId;
	zsCertificate cert;
};

/* What the store holds for one identity: the private key privpush hands
 * over (the user's first) and the certificate that pairs with it. */
struct zsStoreIdentity {
	std::string realm, user;
	std::optional<long long> key;
	std::optional<std::string> keyId;
	std::optional<zsStoredCertificate> cert;
};

struct zsStoreView {
	std::vector<zsStoredCertificate> certificates;
	std::vector<zsStoreIdentity> identities;
};

/* A load record (STATE/loaded/USER@REALM.json). */
struct zsLoadRecord {
	std::string identity;
	bool loaded = false; /* a last success */
	long long loadedAt = 0;
	std::string target;
	zsCertificate cert;
	std::optional<std::string> keyId;
	std::string rehearsal;
	bool attempted = false;
	long long attemptAt = 0;
	bool attemptOk = false;
	std::string attemptLine;
};

/* One identity as reported. */
struct zsIdentity {
	std::string identity, realm, user;
	const zsStoreIdentity *store = nullptr;
	const zsLoadRecord *record = nullptr;
	/* What was loaded last is what the store holds now. */
	bool matchesStore = false;
	/* The certificate whose end counts: the loaded one, else the store's. */
	const zsCertificate *current = nullptr;
};

/*
 * Reads the store's public view by running kvadm list --json beside us;
 * STORE null: kvadm's own choice ($KEYVAULT_STORE, else the default). 0,
 * or -1 with *why one line.
 */
int readStoreView(const char *store, zsStoreView *out, std::string *why);

/*
 * Reads the load records under STATEDIR/loaded. A missing state folder or
 * loaded/ is no record; one that cannot be trusted is an error (-1, *why).
 * A record that cannot be read is left out and named in *problems.
 */
int readLoadRecords(const char *stateDir, std::vector<zsLoadRecord> *out, std::vector<std::string> *problems,
    std::string *why);

/* The identities of both, in name order, with what they have loaded. */
std::vector<zsIdentity> joinIdentities(const zsStoreView &view, const std::vector<zsLoadRecord> &records);

/* "2027-01-01T00:00:00Z". */
std::string isoTime(long long t);
/* Whole days from NOW to T, rounded down (negative once T is past). */
long long daysUntil(long long t, long long now);

#endif
