/*
 * What "zelemu serve" serves with: the newest private key and the newest
 * certificate chain of a spool, and only when the key is consistent and
 * belongs to the chain's first certificate (the verdict of "zelemu show").
 */
#ifndef ZELEMU_CREDENTIALS_H
#define ZELEMU_CREDENTIALS_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

struct zelCredentials {
	std::string keyName, chainName; /* their item file names */
	EVP_PKEY *key = nullptr;
	std::vector<X509 *> chain; /* as received: the leaf first */
};

/* 0, or 1 with *msg saying, in one line, why there is nothing to serve. */
int loadCredentials(const char *dir, zelCredentials *c, std::string *msg);

/* Frees the certificates and the key, whose private parts are wiped. */
void freeCredentials(zelCredentials *c);

#endif
