// Key stores for the tests, made with kvadm in a temporary folder as an
// administrator makes them: for the key store's own suites, the key
// loader's, and the byte-order checks.
#ifndef ZELTEST_KEYSTORE_H
#define ZELTEST_KEYSTORE_H

#include <string>
#include <vector>

#include "proc.h"

namespace zeltest {

// Cheap password derivation: logins in well under a millisecond, even
// under the cross-build emulator.
extern const char kTestKdf[];

// Key files as an administrator has them: tests/keyvault/data/NAME.
std::string keyFile(const std::string &name);

class KeyStore {
public:
	KeyStore(); // an empty store, made with kvadm init
	KeyStore(const KeyStore &) = delete;
	KeyStore &operator=(const KeyStore &) = delete;

	const std::string &path() const { return path_; }
	const TempDir &dir() const { return dir_; }
	// The environment that points kvadm, the library and the key loader at
	// the store, with the cheap derivation for new passwords.
	std::vector<std::string> env() const;
	// kvadm ARGS in that environment, with no terminal to fall back on.
	RunResult kv(const std::vector<std::string> &args, const std::string &input = "") const;
	// The same, where anything but success with nothing on standard error
	// is a test failure; its standard output.
	std::string ok(const std::vector<std::string> &args, const std::string &input = "") const;
	// kvadm key-add of the attribute words ATTRS ("NAME=TYPE:VALUE") for
	// USER in REALM, whose password is PASSWORD; the new key's id, or -1.
	int addKey(const std::string &realm, const std::string &user, const std::string &password,
	    const std::vector<std::string> &attrs) const;
	// Damages one bit of the sealed part of key ID (kvtamper), so that its
	// retrieval fails.
	void tamper(int id) const;
	// Points this process's $KEYVAULT_STORE at the store, for library calls.
	void use() const;

private:
	TempDir dir_;
	std::string path_;
};

} // namespace zeltest

#endif
