/* Realm lookup for the key loader. */
#ifndef SUBRIMPL_H
#define SUBRIMPL_H

#include <keyvault.h>

/*
 * Returns the id of the first realm, in the library's order, whose label
 * equals REALM byte for byte, or -1 when none does.
 */
int getrealmid(crypto_handle_t h, const char *realm);

#endif
