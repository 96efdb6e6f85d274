// kvadm's one connection to the store, and the clean-up that every exit
// runs through (registered with lib/fail, which writes kvadm's failure
// lines and exits).
//
// What this module keeps:
//  1. One store handle at a time: openStore() opens it and it is closed
//     exactly once, by closeStore() or by the clean-up.
//  2. Every exit goes through one clean-up, die() and usage() included
//     (each leaves through failLeave() or failExit()): an open transaction
//     is rolled back, the handle closed, and every secret a command holds
//     wiped.
//  3. The secrets live here, not on a command's stack, so that the
//     clean-up reaches them on whatever path kvadm leaves: the password,
//     its repetition, the derived record key, a new password and the key
//     it derives (user-passwd), the key lists not yet stored (parked in
//     the secure heap while a password is asked for), being sealed
//     anew or just opened (their memory is wiped as they are freed), the
//     password of encrypted key files, a key built from a list, and the
//     certificate verify checks that key against.
#ifndef KVADM_KVSTORE_H
#define KVADM_KVSTORE_H

#include <string>
#include <vector>

#include <fail.h>
#include <libnvpair.h>
#include <openssl/types.h>
#include <passphrase.h>
#include <sqlite3.h>

#include "kdf.h"
#include "users.h"

// kvadm fails through lib/fail (fail.h): failSay() for a line on
// standard error, "kvadm: " first and its control bytes escaped; die()
// for that line, then the clean-up and the command's failure status.
//
// exit() runs no destructor, so a buffer that wipes itself when it goes
// (fileBytes, the words of a list) would be left as it is. Hence the
// rule: whoever holds such a buffer never dies. The leaf modules (infile,
// rawlist, keyimport and the password readers) return an error after
// failSay(), and the command dies once its secrets are held() alone,
// where the clean-up wipes them.
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A byte string quoted for a listing or a message: printable ASCII stays,
// '"' and '\\' get a backslash, and every other byte is textescape's
// "\xNN", so that no stored text can steer the terminal.
std::string quoted(const std::string &s);

// A key list packed into OpenSSL's secure heap (parked.h), and the place
// in heldSecrets::keys it comes back to.
struct parkedList {
	size_t index;
	char *buf;
	size_t len;
};

// What a command holds that must not outlive it.
struct heldSecrets {
	char password[PASSPHRASE_MAX + 1];
	char repeated[PASSPHRASE_MAX + 1];
	unsigned char recordKey[KV_KEY_LEN];
	std::vector<nvlist_t *> keys;
	// Private keys of KEYS parked while a password is asked for.
	std::vector<parkedList> parked;
	// The user's stored records opened (storedkeys.h).
	std::vector<nvlist_t *> opened;
	char newPassword[PASSPHRASE_MAX + 1];
	unsigned char newRecordKey[KV_KEY_LEN];
	// The password of the encrypted key files of one command (password.h).
	char filePassword[PASSPHRASE_MAX + 1];
	bool haveFilePassword;
	// A private key that verify built from a stored list; freed (and its
	// private parts wiped) by the clean-up.
	EVP_PKEY *pkey;
	// The certificate verify compares that key with.
	X509 *certificate;
	// A list file as it is read, a line and a chunk at a time (infile.h).
	std::string inputLine;
	std::vector<unsigned char> inputChunk;
};
heldSecrets &held();

// Names kvadm's failure lines and registers the clean-up (the store rolled
// back and closed, every held secret wiped) with failAtExit(), so that
// every exit through lib/fail runs it; first thing in main().
void startKvadm();
// The clean-up, then exit status 1, or the one setFailureStatus() chose.
[[noreturn]] void fail();
// For the commands whose status 1 is a finding (expiring: certificates
// end soon; verify: a check failed): their failures leave with STATUS
// instead, as grep's do.
void setFailureStatus(int status);

// Opens the store (kvStorePath(STORE)) or dies with its name and the reason.
void openStore(const char *store, bool writable);
// Closes it after the work is done; the clean-up is then left nothing to close.
void closeStore();

// Statements on the open store; each dies with WHAT and the SQLite error
// text (the clean-up rolls back what is open).
sqlite3_stmt *prepare(const char *sql);
void exec(const char *sql, const char *what = "cannot change the store");
void commit();
[[noreturn]] void sqlDie(const char *what);
// The id of the row just inserted; ids travel as int through the provider
// interface, so one past INT_MAX dies.
long long insertedId();
// Seals L under KEY as the record of row ID, owned by OWNER, and writes it
// id = ?3"); dies with WHAT when it cannot. L stays the caller's. A record
// sealed anew passes the public view it had (OLDATTRS), so that nothing it
// held sealed moves into the clear (record.h).
void storeRecord(sqlite3_stmt *upd, const unsigned char *key, long long id, long long owner,
    nvlist_t *l, const char *what, const std::vector<unsigned char> *oldAttrs = nullptr);
// Runs a statement with one or two integer parameters; the rows changed.
int changeRows(const char *sql, long long a, long long b);
long long countRows(const char *sql, long long arg);

struct realmRow {
	long long id;
	std::string label;
	bool isDefault;
};
struct userRow {
	long long id;
	std::string name;
};

// The first realm with LABEL in id order; false when there is none.
bool findRealm(const std::string &label, realmRow *out);
// The same, or die with "no realm LABEL".
realmRow needRealm(const char *label);
// The user NAME of R, as the library's login reads it; false when there
// is none. A damaged row dies unless DAMAGEDOK (a row can still be
// deleted), and then gives the id alone.
bool findUser(const realmRow &r, const char *name, kvUser *out, bool damagedOk);
// The same, or die with "no user NAME in REALM".
kvUser needUser(const realmRow &r, const char *name, bool damagedOk);
// Every realm, or every user of a realm, in id order.
std::vector<realmRow> allRealms();
std::vector<userRow> allUsers(long long realm);
// "realm 3 "prod"", for messages.
std::string realmName(const realmRow &r);

#endif
