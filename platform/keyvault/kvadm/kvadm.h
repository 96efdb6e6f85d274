// kvadm: builds and looks after a key store.
#ifndef KVADM_H
#define KVADM_H

#include <stddef.h>

#include <string>
#include <vector>

#include <libnvpair.h>
#include <sqlite3.h>

#include "kdf.h"

// Where the failure texts go: one line on standard error, "kvadm: " first.
void warnx(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Exit status 1 after a message: rolls back and closes the store and
// frees the lists of a command that stops half-way.
[[noreturn]] void fail();
[[noreturn]] void usage(const char *command);

// A byte string quoted for a listing: printable ASCII stays, the rest as
// C escapes, so that no stored text can steer the terminal.
std::string quoted(const std::string &s);

// Commands. Each returns the exit status; ARGV starts at the command name.
int cmdInit(const char *store, int argc, char **argv);
int cmdRealmAdd(const char *store, int argc, char **argv);
int cmdUserAdd(const char *store, int argc, char **argv);
int cmdKeyAdd(const char *store, int argc, char **argv);
int cmdKeyImport(const char *store, int argc, char **argv);
int cmdList(const char *store, int argc, char **argv);
int cmdKeyDel(const char *store, int argc, char **argv);
int cmdUserDel(const char *store, int argc, char **argv);
int cmdRealmDel(const char *store, int argc, char **argv);

// Options of one command: ARGV[0] is the command. LONGOPTS names the long
// options it takes ("password-stdin", "label=", ...: '=' takes a value).
// Fills VALUES[i] for each given option (flags get ""); returns the index
// of the first operand. Dies with the command's usage on a bad option.
struct cmdOption {
	const char *name;
	bool set;
	const char *value;
};
int parseOptions(int argc, char **argv, cmdOption *opts, size_t nopts);

// The password: the first line of standard input, or read twice (ASKTWICE)
// or once on the terminal with echo off. 0, or 1 after a message. The
// caller wipes BUF.
#define KVADM_PASSWORD_MAX 1024
int readPassword(bool fromStdin, bool askTwice, char *buf, size_t size);

// A raw attribute list from NAME=TYPE:VALUE words, pairs in their order.
// 0, or 1 after a message that begins with WHERE when not empty.
int rawList(const std::vector<std::string> &words, const std::string &where, nvlist_t **out);
// The words of one LISTFILE line: blanks separate, double quotes group,
// a backslash takes the next byte as it is. 0, or 1 after a message.
int splitWords(const std::string &line, const std::string &where, std::vector<std::string> *words);

// One key from a PEM or DER file: a private key, a public key or a
// certificate. 0, or 1 after a message.
int importKey(const char *path, const char *label, nvlist_t **out);
// The size in bits of a key from its public attributes; 0 when unknown.
int keyBits(nvlist_t *attrs);

#endif

// The store as the commands see it.
struct realmRow {
	long long id;
	std::string label;
	bool isDefault;
};
struct userRow {
	long long id;
	std::string name;
	std::string kdf;
	std::vector<unsigned char> salt;
	std::vector<unsigned char> verifier;
};
// Open or die with the store's name and the reason.
sqlite3 *openStore(const char *store, bool writable);
// The first realm with LABEL in id order; false when there is none.
bool findRealm(sqlite3 *db, const std::string &label, realmRow *out);
bool findUser(sqlite3 *db, long long realm, const std::string &name, userRow *out);
// Every realm, or every user of a realm, in id order.
std::vector<realmRow> allRealms(sqlite3 *db);
std::vector<userRow> allUsers(sqlite3 *db, long long realm);
// "realm 3 "prod"", for messages.
std::string realmName(const realmRow &r);
// Rolls back what is open and dies with the SQLite error text.
[[noreturn]] void sqlDie(sqlite3 *db, const char *what);
