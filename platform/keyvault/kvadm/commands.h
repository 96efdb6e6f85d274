// kvadm's commands. Each takes the store named by -s (null: the default),
// and ARGV from the command name on; each returns the exit status, or
// dies.
#ifndef KVADM_COMMANDS_H
#define KVADM_COMMANDS_H

int cmdInit(const char *store, int argc, char **argv);
int cmdRealmAdd(const char *store, int argc, char **argv);
int cmdRealmDefault(const char *store, int argc, char **argv);
int cmdUserAdd(const char *store, int argc, char **argv);
int cmdUserPasswd(const char *store, int argc, char **argv); // passwd.cpp
int cmdKeyAdd(const char *store, int argc, char **argv);
int cmdKeyImport(const char *store, int argc, char **argv);
int cmdList(const char *store, int argc, char **argv); // listing.cpp
int cmdKeyDel(const char *store, int argc, char **argv);
int cmdUserDel(const char *store, int argc, char **argv);
int cmdRealmDel(const char *store, int argc, char **argv);
int cmdVerify(const char *store, int argc, char **argv); // verify.cpp
int cmdExpiring(const char *store, int argc, char **argv); // expiring.cpp
int cmdExport(const char *store, int argc, char **argv); // records.cpp
int cmdRelabel(const char *store, int argc, char **argv); // records.cpp

// The warning period of verify and expiring: TEXT as a number of days, or
// die.
int warningDays(const char *text);

// Shared by the commands that open a user's keys.
#include <string>

struct realmRow;
struct kvUser;
// PROMPT ("Password: ") with whose password it asks for before its colon:
// "Password for "alice" in realm "example": ", the names escaped.
std::string whosePrompt(const char *prompt, const char *name, const realmRow &r);
// Reads a password (from standard input with FROMSTDIN, else on the
// terminal after whosePrompt(PROMPT); WHAT names it in messages), checks it against the
// verifier of user NAME (U, of realm R) through the one check the
// library's login makes, and leaves the record key in held().recordKey.
// Dies on a wrong password.
void unlockUser(const kvUser &u, const realmRow &r, const char *name, bool fromStdin, const char *what,
    const char *prompt);

#endif
