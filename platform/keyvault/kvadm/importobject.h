// The objects of a key file as key-import reads them, whatever the file's
// format: the file at hand, one key or certificate decoded from DER, and
// each object appended as its attribute list, a private key checked on
// the list it will be stored as. The readers of each format (PEM,
// PKCS #12, plain DER) are declared at the end.
#ifndef KVADM_IMPORTOBJECT_H
#define KVADM_IMPORTOBJECT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <libnvpair.h>
#include <openssl/types.h>

#include "infile.h"
#include "keycost.h"

// The file being imported, and the object of it at hand.
struct importer {
	const char *path;
	const char *label;
	std::vector<nvlist_t *> *out;
	bool labelGiven; // else an object's own name, where it has one, wins
	std::string where; // the file, or "FILE: block N" in a file of several
	keyCost *cost;     // what the command's key derivations have cost so far
};

// What became of the password for one decryption.
struct passwordUse {
	const char *where;
	const char *file;
	bool given = false;       // OpenSSL got a password
	bool unavailable = false; // there was none to be had; a message said so
};

// OpenSSL's password callback: the key file password (password.h), its
// use recorded in the passwordUse at U.
int passwordCallback(char *buf, int size, int rwflag, void *u);

// One key from DER: STRUCTURE and KEYTYPE narrow what it may be (null:
// anything), SELECTION says which parts it must have. An encrypted key
// takes the key file password through PU (null: none, and OpenSSL never
// prompts on its own). OpenSSL's decoder of encrypted PKCS #8 takes the
// password into a buffer on its own stack and leaves it there when the
// decryption fails: the stack below ours is wiped after it (parked.h).
EVP_PKEY *decodeKey(const unsigned char *data, size_t len, const char *structure, const char *keytype, int selection,
    passwordUse *pu);
// A certificate that is the whole of DATA.
X509 *decodeCert(const unsigned char *data, long len, bool trusted);
// Appends the list of PKEY as a key of TYPE (a certificate: CERT's) to
// IM's lists, labelled OWNNAME when the object has a name of its own and
// no label was given, and for a private key runs the checks on the key
// built back from the list. 0, or 1 after a message.
int addObject(importer &im, EVP_PKEY *pkey, uint32_t type, X509 *cert, const std::string &ownName = "");
// The same for a certificate, its alias as its own name.
int addCert(importer &im, X509 *cert);
// A decryption that failed: "wrong password (or a damaged file)", unless
// there was no password to be had (a message said so). Returns 1.
int undecryptable(const importer &im, const passwordUse &pu);

// The readers of each format: 0, or 1 after a message.
int importPem(importer &im, const fileBytes &fb);     // importpem.cpp
int importPkcs12(importer &im, PKCS12 *p12);          // importp12.cpp
int importDer(importer &im, const fileBytes &fb);     // keyimport.cpp

#endif
