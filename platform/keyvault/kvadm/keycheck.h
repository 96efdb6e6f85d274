// OpenSSL's consistency checks of a private key, run one by one so that a
// failure can say which of them it was.
#ifndef KVADM_KEYCHECK_H
#define KVADM_KEYCHECK_H

#include <string>

#include <openssl/types.h>

// The public key check, the private key check, the pairwise check (the
// private half yields the public one) and then EVP_PKEY_check() whole.
// 0 when all pass; else 1 with *FAILURE naming the first that failed and
// OpenSSL's reason ("the pairwise check: d e not congruent to 1").
int checkPrivateKey(EVP_PKEY *pkey, std::string *failure);

#endif
