// Key and certificate files for the import and verify tests, made at run
// time in a temporary folder: keys with the openssl command, as an
// administrator makes them; what the command cannot make (a key with one
// byte of its private part changed, a certificate with chosen dates) with
// the library.
#ifndef KVTEST_CREDFILES_H
#define KVTEST_CREDFILES_H

#include <time.h>

#include <string>
#include <vector>

namespace kvtest {

// openssl ARGS in folder DIR; anything but success fails the test.
void openssl(const std::string &dir, const std::vector<std::string> &args);

// A new key at PATH, PKCS #8 PEM: "rsa" (2048 bits), "ec" (P-256) or
// "ec384" (P-384).
void newKey(const std::string &path, const std::string &kind);

// The key of IN, written to OUT (PKCS #8 PEM) with one byte of its
// private part flipped: the private exponent of RSA, the scalar of EC.
// Every other part, the public ones included, stays as it was.
void flipPrivateByte(const std::string &in, const std::string &out);

// A certificate for the key in KEYFILE with subject CN=CN, signed by that
// key, valid from NOTBEFORE to NOTAFTER; PEM, or DER when DER.
void selfSigned(const std::string &keyFile, const std::string &cn, time_t notBefore, time_t notAfter,
    const std::string &out, bool der = false);

// The RSA key in KEYFILE as one line of kvadm key-add --from, with one
// byte of the private exponent flipped when FLIP: the raw path, which
// stores what it is given.
std::string rsaListLine(const std::string &keyFile, bool flip);

} // namespace kvtest

#endif
