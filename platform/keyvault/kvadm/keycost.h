// What the password derivations of a key file cost, read from their
// parameters before anything is derived. A login to the store may cost at
// most the caps of kdf.h; a key file may ask for no more, all its
// derivations together: PBKDF2 and the PKCS #12 derivation count their
// iterations against KV_KDF_MAX_PBKDF2_ITER, scrypt its N*r*p against
// KV_KDF_MAX_SCRYPT_WORK, each as its share of the whole. The older PEM
// encryption (one MD5 round) costs nothing and is not counted.
#ifndef KVADM_KEYCOST_H
#define KVADM_KEYCOST_H

#include <stddef.h>
#include <stdint.h>

#include <openssl/pkcs12.h>

// What the derivations of one file have been granted so far.
struct keyCost {
	uint64_t spent = 0;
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

// Counts what P12 asks for that can be read without its password: the
// MAC's iterations, the encryption of its encrypted contents, and the
// encrypted keys outside them. 0, or 1 after a message.
int chargePkcs12(keyCost *c, const PKCS12 *p12, const char *where);

// Counts the encrypted keys inside the encrypted contents of P12, opened
// with PASSWORD (the one its MAC has taken; null for none) to read them.
// Their encryption has been counted by chargePkcs12. 0, or 1 after a
// message.
int chargePkcs12Sealed(keyCost *c, const PKCS12 *p12, const char *password, const char *where);

#endif
