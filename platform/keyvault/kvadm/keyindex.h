// What is public of each key, indexed, so that a command finds the keys it
// needs among a user's many without opening the others: by kind (the key
// privpush hands over), by key id and certificate digest (the objects an
// import brings again) and by public key (the certificate of a key, the
// keys --replace retires).
//
// The index is a table of its own beside the keys, built from their public
// views alone, so it holds nothing that the store does not hold in clear.
// A store that an earlier kvadm wrote has none, or one that misses the keys
// added since; "key_index" in meta names the last key id it covers (the
// store's id sequence then), and the first command that stores keys builds
// it anew when the two differ. Rows of deleted keys may linger: every
// lookup joins the keys themselves.
#ifndef KVADM_KEYINDEX_H
#define KVADM_KEYINDEX_H

#include <stdint.h>

#include <string>
#include <vector>

#include <libnvpair.h>
#include <sqlite3.h>

// Whether the index covers every key of the open store.
bool keyIndexCurrent();
// In a write transaction: builds the index when it is not current.
void keyIndexEnsure();
// Indexes the keys a command stores, in the write transaction that stores
// them: each as the store holds it (keyIndexAdd), and at the end the index
// marked as covering them (keyIndexClose).
struct keyIndexWriter {
	sqlite3_stmt *ins, *row;
	size_t added;
};
keyIndexWriter keyIndexOpen();
void keyIndexAdd(keyIndexWriter &w, long long id, long long user);
void keyIndexClose(keyIndexWriter &w);
// Drops key ID from the index, where the store has one, as it is deleted.
void keyIndexDrop(long long id);
// Drops the rows of every key deleted (a user's or a realm's keys), where
// the store has an index.
void keyIndexDropGone();

// The digest of a list's public key (the parts samePublicKey() compares);
// empty when it has none.
std::string publicKeyDigest(nvlist_t *l);

// The keys of USER, in id order:
// of kind TYPE (with UNKNOWN also those whose public view cannot be read);
std::vector<long long> indexedOfType(long long user, uint32_t type, bool unknown);
// of kind TYPE with key id KEYID, and for a certificate, when SHA256 is not
// empty, of that digest or of none known;
std::vector<long long> indexedSame(long long user, uint32_t type, const std::string &keyId, const std::string &sha256);
// of kind TYPE whose public key has digest DIGEST.
std::vector<long long> indexedByPublicKey(long long user, uint32_t type, const std::string &digest);

// The bytes of the uint8 array NAME of L; empty when it has none.
std::string listBytes(nvlist_t *l, const char *name);

#endif
