// Small stores made with kvadm, as an administrator makes them, for the
// key-store tests.
#ifndef KVTEST_H
#define KVTEST_H

#include <string>
#include <vector>

#include "proc.h"

namespace kvtest {

// Cheap password derivation: logins in well under a millisecond.
extern const char kTestKdf[];

std::string dataFile(const std::string &name); // tests/keyvault/data/NAME

class Store {
public:
	Store(); // an empty store, made with kvadm init
	const std::string &path() const { return path_; }
	const zeltest::TempDir &dir() const { return dir_; }
	// kvadm ARGS with the store and the cheap derivation in the environment.
	zeltest::RunResult kv(const std::vector<std::string> &args, const std::string &input = "") const;
	// The same, where anything but success is a test failure.
	std::string ok(const std::vector<std::string> &args, const std::string &input = "") const;
	// Points this process's $KEYVAULT_STORE at the store, for library calls.
	void use() const;

private:
	zeltest::TempDir dir_;
	std::string path_;
};

} // namespace kvtest

#endif
