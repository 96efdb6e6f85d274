// Payloads for the emulator tests: chain blobs made of the certificates in
// tests/zelemu/data, and packed key lists made from its PEM keys.
#ifndef ZELEMU_FIXTURES_H
#define ZELEMU_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

#include <libnvpair.h>

namespace zelemufx {

std::string dataFile(const std::string &name); // its path
std::string der(const std::string &name);      // contents of data/NAME.der
std::string word(uint32_t v);                  // 4 bytes, host order
std::string chainBlob(const std::vector<std::string> &certs);
std::string chain3();                          // server, intermediate, root
std::string ecChain();                         // the EC server, intermediate, root

// The attribute list of a PEM private key as the key store holds it:
// "%type" 4, "key_type", "label" and the public and private parts; with
// CRT, an RSA key's CRT exponents and coefficient too.
nvlist_t *keyList(const std::string &pemName, bool crt = false);
std::string pack(nvlist_t *nvl); // native encoding; frees nothing
std::string packedKey(const std::string &pemName);

// zelemu's usage lines, as every usage error and --help print them.
extern const char kUsage[];

} // namespace zelemufx

#endif
