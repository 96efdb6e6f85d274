/*
 * Whether an RSA private key is sound and its halves go together, proved
 * in about a tenth of what OpenSSL's pairwise check costs. That check
 * spends nine tenths of its time proving both primes prime, 64 rounds of
 * Miller-Rabin each; what the verdict needs is that the key works as the
 * public key says, which this proves directly: the public and private
 * halves pass OpenSSL's own checks of each, the parts agree with each
 * other as the pairwise check requires (n = pq, de = 1 modulo
 * lcm(p-1, q-1), the CRT parts derived from d, p and q), and a signature
 * the key makes of a random digest verifies under its public half. A
 * composite "prime" passes the arithmetic but not the signature: the
 * private operation then computes no inverse of the public one (and
 * OpenSSL's recomputation without the CRT parts after a faulty result
 * gives no other answer). kvadm key-import, which stores the key, still
 * runs the whole pairwise check.
 */
#ifndef ZELEMU_RSAPAIR_H
#define ZELEMU_RSAPAIR_H

#include <string>

#include <openssl/types.h>

/* 0 when PKEY, an RSA private key, is sound; else 1 with *WHY in the words
 * of keyconv's checkPrivateKey() for the same fault ("the key's private
 * part does not match its public part"). */
int checkRsaPair(EVP_PKEY *pkey, std::string *why);

#endif
