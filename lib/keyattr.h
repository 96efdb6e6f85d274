/*
 * The attributes of a key's list: their names, the object types, and which
 * names carry no secret. Below everything that reads or writes such a
 * list: the key store seals the secret pairs, the listings mask them, the
 * driver's model takes only a private key. Plain C, no library.
 *
 * "%type" is a uint32 with one of the KV_TYPE_* values. Big integers are
 * uint8 arrays, big-endian, without leading zeros.
 */
#ifndef KEYATTR_H
#define KEYATTR_H

#ifdef __cplusplus
extern "C" {
#endif

#define KV_ATTR_TYPE "%type"
#define KV_TYPE_DATA 1
#define KV_TYPE_CERTIFICATE 2
#define KV_TYPE_PUBLIC_KEY 3
#define KV_TYPE_PRIVATE_KEY 4
#define KV_TYPE_SECRET_KEY 5

#define KV_ATTR_LABEL "label"                     /* string */
#define KV_ATTR_ID "id"                           /* uint8 array */
#define KV_ATTR_KEY_TYPE "key_type"               /* string: "rsa", "ec" */
#define KV_ATTR_MODULUS "modulus"                 /* RSA */
#define KV_ATTR_PUBLIC_EXPONENT "public_exponent" /* RSA */
#define KV_ATTR_PRIVATE_EXPONENT "private_exponent" /* RSA, secret */
#define KV_ATTR_PRIME_1 "prime_1"                 /* RSA, secret */
#define KV_ATTR_PRIME_2 "prime_2"                 /* RSA, secret */
#define KV_ATTR_EXPONENT_1 "exponent_1"           /* RSA, secret */
#define KV_ATTR_EXPONENT_2 "exponent_2"           /* RSA, secret */
#define KV_ATTR_COEFFICIENT "coefficient"         /* RSA, secret */
#define KV_ATTR_EC_PARAMS "ec_params"             /* EC, DER of the curve */
#define KV_ATTR_EC_POINT "ec_point"               /* EC, uncompressed point */
#define KV_ATTR_VALUE "value"                     /* EC private scalar, secret */
#define KV_ATTR_SUBJECT "subject"                 /* certificate: DER of its subject name */
#define KV_ATTR_END_DATE "end_date"               /* certificate: string, its end of validity, */
                                                  /* "YYYY-MM-DDTHH:MM:SSZ" (UTC) */
/*
 * A certificate's other facts. Their names hold an '=', which no attribute
 * an administrator writes can hold (kvadm key-add's name ends at the first
 * '='): so no store, of any kvadm before, holds a secret under them, and
 * they can be public. Stores of earlier kvadm may hold secrets under
 * "issuer", "serial", "not_before" and "sha256", which stay secret.
 */
#define KV_ATTR_ISSUER "cert=issuer"              /* certificate: DER of its issuer name */
#define KV_ATTR_SERIAL "cert=serial"              /* certificate: its serial number, big-endian */
#define KV_ATTR_NOT_BEFORE "cert=not_before"      /* certificate: string, its start of validity */
#define KV_ATTR_SHA256 "cert=sha256"              /* certificate: SHA-256 of its DER */

/*
 * The names known to carry no secret, as the elements of an array
 * initializer. Every other name, an unknown one included, may carry
 * secret material: listings mask it and the store encrypts it.
 */
#define KV_PUBLIC_ATTR_NAMES                                                                  \
	KV_ATTR_TYPE, KV_ATTR_LABEL, KV_ATTR_ID, KV_ATTR_KEY_TYPE, KV_ATTR_MODULUS,               \
	    KV_ATTR_PUBLIC_EXPONENT, KV_ATTR_EC_PARAMS, KV_ATTR_EC_POINT, KV_ATTR_SUBJECT,        \
	    KV_ATTR_END_DATE, KV_ATTR_ISSUER, KV_ATTR_SERIAL, KV_ATTR_NOT_BEFORE, KV_ATTR_SHA256

/* 1 when NAME is one of KV_PUBLIC_ATTR_NAMES, else 0 (a null NAME too). */
int keyattr_is_public(const char *name);

#ifdef __cplusplus
}
#endif

#endif
