// What the password derivations of the key files of one command cost,
// read from their parameters before they run. A login to the store may
// cost at most the caps of kdf.h; the files of one command may ask for no
// more, all their derivations together, each counted as often as it runs:
// PBKDF2 and the PKCS #12 derivation count their iterations against
// KV_KDF_MAX_PBKDF2_ITER, scrypt its N*r*p against KV_KDF_MAX_SCRYPT_WORK,
// each as its share of the whole. The older PEM encryption (one MD5 round)
// costs nothing and is not counted.
#ifndef KVADM_KEYCOST_H
#define KVADM_KEYCOST_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/pkcs12.h>

// What one derivation asks for: ITER iterations, or scrypt's N*r*p.
struct keyDerivation {
	bool scrypt = false;
	bool readable = true; // a count out of range reads as no count
	uint64_t work = 0;
};

// What the derivations of one command have been granted so far, and what
// opening the key of the PKCS #12 file at hand costs (chargePkcs12Sealed).
struct keyCost {
	uint64_t spent = 0;
	bool pkcs12Key = false;
	keyDerivation pkcs12KeyCost;
};

// Older files encrypt with algorithms that OpenSSL keeps in its legacy
// provider (RC2, 3DES with SHA-1 key derivation): loads it, with the
// default provider beside it, the first time a file needs it, for the cost
// reading and the import alike. True only on the call that loaded them.
bool loadLegacyAlgorithms();

// Counts the derivation of DER when it is an EncryptedPrivateKeyInfo
// (anything else costs nothing here). 0, or 1 after a message that begins
// with WHERE when the file would cost too much.
int chargeEncryptedKey(keyCost *c, const unsigned char *der, size_t len, const char *where);

// Checks, without counting it, that what P12 asks for at the least and
// can be read without its password fits what is left: one MAC, each of its
// encrypted contents once, and the encrypted keys outside them. So a file
// that would cost too much is refused before anything is derived. 0, or 1
// after a message.
int checkPkcs12(const keyCost *c, const PKCS12 *p12, const char *where);

// Counts one computation of P12's MAC (PKCS12_verify_mac()). 0, or 1 after
// a message.
int chargePkcs12Mac(keyCost *c, const PKCS12 *p12, const char *where);

// Counts one decryption of the encrypted contents P7 (nothing for plain
// contents). 0, or 1 after a message.
int chargePkcs12Contents(keyCost *c, const PKCS7 *p7, const char *where);

// Opens the encrypted contents of P12 with PASSWORD (the one its MAC has
// taken; null for none), each decryption counted, to read the key that
// PKCS12_parse() would decrypt: the first key of the file, whose cost goes
// to C->pkcs12KeyCost. 0, or 1 after a message.
int chargePkcs12Sealed(keyCost *c, const PKCS12 *p12, const char *password, const char *where);

// Counts what one PKCS12_parse(P12, PASSWORD) derives: its MAC checks
// (two when PASSWORD is null or empty and no password is not it), each
// encrypted contents and the file's first key. 0, or 1 after a message.
int chargePkcs12Parse(keyCost *c, const PKCS12 *p12, const char *password, const char *where);

#endif
