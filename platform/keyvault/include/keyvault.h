/*
 * libkeyvault: a key store of realms, users and their keys.
 *
 * Every call returns 0 or an errno value that strerror() explains:
 *   EACCES  unknown user or wrong password (never telling which), a key
 *           call before a login, a store that other users can write, a
 *           store in a folder that users other than its owner and root
 *           can write (or below such a folder that is not sticky), or a
 *           journal beside the store that its owner did not make: it is
 *           never played back
 *   ENOENT  no such realm or key
 *   EINVAL  a bad argument or a call out of order
 *   EBADMSG a damaged or tampered record, a user whose password
 *           derivation costs more than a login may (nothing is derived),
 *           or a file that is no store: not a database of ours, or not a
 *           regular file at all (a FIFO, a directory or a device is not
 *           opened, so nothing waits on it)
 *   ELOOP   a symbolic link at the store's path: it is not followed
 *   ENOMEM, EIO (also a store that a writer left half-written, when the
 *           caller may not write the file to roll it back)
 *
 * Ids are non-negative and stable; an iteration starts from -1 and goes
 * in ascending id. The store is the file named by $KEYVAULT_STORE, else
 * KEYVAULT_DEFAULT_STORE; it is read, never changed, and kvadm(8) builds it.
 *
 * A login reads the store as one snapshot until crypto_logout() (or
 * crypto_fini()): the keys walked are those of the moment of the login.
 * A writer such as kvadm waits for the session to end, 5 seconds at most,
 * then fails and changes nothing: log out as soon as the walk is done.
 *
 * A handle serves one thread at a time; handles of their own may be used
 * from several threads at once.
 */
#ifndef KEYVAULT_H
#define KEYVAULT_H

/* The attribute names and object types of a key's list. */
#include <keyattr.h>
#include <libnvpair.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEYVAULT_DEFAULT_STORE "/var/lib/keyvault/keyvault.db"

typedef struct kv_handle *crypto_handle_t;

int crypto_init(crypto_handle_t *hp);
/* *idp holds the previous realm id (-1 for the first); the next is written back. */
int crypto_realm_next_id(crypto_handle_t h, int *idp);
/* *labelp is set to a label the library owns until crypto_fini(). */
int crypto_realm_label(crypto_handle_t h, int id, char **labelp);
int crypto_bind_realm(crypto_handle_t h, int id);
/* Logs into the bound realm, else into the store's default realm. */
int crypto_login(crypto_handle_t h, const char *user, const char *password);
/* Walks the logged-in user's keys in the realm of the login. */
int crypto_key_next_id(crypto_handle_t h, int *idp);
/* *nvlp receives a new list that the caller releases with nvlist_free(). */
int crypto_key_retrieve(crypto_handle_t h, int id, nvlist_t **nvlp);
/* Wipes decrypted material and the derived key. */
int crypto_logout(crypto_handle_t h);
int crypto_fini(crypto_handle_t h);

/*
 * The names known to carry no secret (KV_PUBLIC_ATTR_NAMES), ending in a
 * null. Every other name, an unknown one included, may carry secret
 * material: listings mask it and the store encrypts it.
 */
extern const char *const kv_public_attrs[];

#ifdef __cplusplus
}
#endif

#endif
