// kvadm key-import: every object of a key file, in order, as attribute
// lists. A file is one of
//  - PEM: any number of blocks, each a certificate, a private key (PKCS #1,
//    SEC1, PKCS #8, encrypted or not) or a public key, and EC PARAMETERS
//    before the EC key on that curve (as openssl ecparam -genkey writes);
//  - DER: one private key, public key or certificate;
//  - PKCS #12: its private key, its certificate, then its other
//    certificates.
// Each object becomes its own list; every private key has passed
// OpenSSL's consistency checks on the list it will be stored as. An
// object that cannot be read, of a kind that is not stored, or that fails
// a check refuses the whole file.
#ifndef KVADM_KEYIMPORT_H
#define KVADM_KEYIMPORT_H

#include <vector>

#include <libnvpair.h>

#include "keycost.h"

// Appends the lists of the objects of PATH, labelled LABEL, to OUT (from
// where the caller frees them, also on a failure). Unless LABELGIVEN, a
// PKCS #12 key or certificate with a friendlyName takes that as its label
// instead. An encrypted object takes the key file password (password.h).
// Its key derivations count against COST, the budget of the whole command
// (keycost.h). 0, or 1 after a message that begins with PATH.
int importFile(const char *path, const char *label, std::vector<nvlist_t *> *out, keyCost *cost, bool labelGiven = true);

#endif
