// The store file: one SQLite database.
//
// What it must keep:
//  1. Every change is one transaction, so a crash or a kill leaves the
//     old state or the new one, never a mix.
//  2. A new store is created 0600, in one step: it appears complete under
//     its name or not at all. Folders missing on its path are made 0700; one
//     that exists may have any mode that only the store's owner and root
//     can write (as 0755), with every folder above it writable by them
//     alone or sticky, as every open checks (3).
//  3. A store that users other than its owner (or root) can write is
//     refused, whoever opens it: its records could have been replaced.
//  4. No key material reaches the file unsealed.
#ifndef KV_STORE_H
#define KV_STORE_H

#include <sqlite3.h>

// GIVEN when not null, else $KEYVAULT_STORE when set and not empty, else
// the default path.
const char *kvStorePath(const char *given);

// Opens the store read-only (WRITABLE 0) or for changes. 0, or an errno
// value with *WHY set to a short text for the user (never null then):
// ENOENT, EACCES, EBADMSG for a file that is not a store of ours, EIO.
int kvStoreOpen(const char *path, int writable, sqlite3 **db, const char **why);
// Creates a new, empty store: 0, or an errno value and *WHY as above
// (EEXIST when there is one already).
int kvStoreCreate(const char *path, const char **why);
void kvStoreClose(sqlite3 *db);

// The format a store of ours says it has (its meta row "format").
extern const char kvStoreFormat[];

// An SQLite result code as an errno value.
int kvSqlErrno(int sqliteRc);

#endif
