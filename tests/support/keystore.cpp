/*
 * Makes a key store in a temporary folder by running kvadm as a child process, and turns what goes
 * wrong there into gtest failures. Calls narrow down to kv(), which adds the environment that
 * names the store; ok() checks its result, and the constructor and addKey() build on ok().
 */
#include "keystore.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace zeltest {

const char kTestKdf[] = "scrypt:1024:1:1";

std::string keyFile(const std::string &name) { return std::string(ZEL_KEY_DATA) + "/" + name; }

// path_ is built from dir_, so dir_ has to stay declared before path_ in the class.
KeyStore::KeyStore() : path_(dir_ / "keyvault.db")
{
	ok({"init"});
}

std::vector<std::string> KeyStore::env() const
{
	return {"KEYVAULT_STORE=" + path_, std::string("KEYVAULT_KDF=") + kTestKdf};
}

RunResult KeyStore::kv(const std::vector<std::string> &args, const std::string &input) const
{
	std::vector<std::string> argv = {binPath("kvadm")};
	argv.insert(argv.end(), args.begin(), args.end());
	RunOptions opt;
	opt.input = input;
	opt.env = env();
	opt.newSession = true;
	return run(argv, opt);
}

std::string KeyStore::ok(const std::vector<std::string> &args, const std::string &input) const
{
	RunResult r = kv(args, input);
	std::string cmd;
	for (const std::string &a : args)
		cmd += " " + a;
	EXPECT_EQ(r.status, 0) << "kvadm" << cmd << ": " << r.err;
	EXPECT_EQ(r.err, "") << "kvadm" << cmd;
	return r.out;
}

int KeyStore::addKey(const std::string &realm, const std::string &user, const std::string &password,
    const std::vector<std::string> &attrs) const
{
	std::vector<std::string> args = {"key-add", "--password-stdin", realm, user};
	args.insert(args.end(), attrs.begin(), attrs.end());
	std::string out = ok(args, password + "\n");
	size_t at = out.find("added key ");
	EXPECT_NE(at, std::string::npos) << out;
	// The 10 skips the length of "added key "; from "added key 7" atoi() reads 7 and stops at the
	// first non-digit.
	return at == std::string::npos ? -1 : atoi(out.c_str() + at + 10);
}

void KeyStore::tamper(int id) const
{
	RunResult r = run({testBin("kvtamper"), path_, std::to_string(id)});
	EXPECT_EQ(r.status, 0) << r.err;
}

void KeyStore::use() const
{
	setenv("KEYVAULT_STORE", path_.c_str(), 1);
}

} // namespace zeltest
