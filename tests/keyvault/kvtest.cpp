/*
 * Runs kvadm as a child process on a store in a temporary directory, so tests build their data
 * with the same commands an administrator types. Construction runs init first; later commands find
 * that store and the cheap derivation through the child's environment, leaving this process's own
 * untouched until use() is called.
 */
#include "kvtest.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace kvtest {

const char kTestKdf[] = "scrypt:1024:1:1";

std::string dataFile(const std::string &name)
{
	return std::string(KV_TEST_DATA) + "/" + name;
}

Store::Store() : path_(dir_ / "keyvault.db")
{
	ok({"init"});
}

zeltest::RunResult Store::kv(const std::vector<std::string> &args, const std::string &input) const
{
	std::vector<std::string> argv = {zeltest::binPath("kvadm")};
	argv.insert(argv.end(), args.begin(), args.end());
	zeltest::RunOptions opt;
	opt.input = input;
	opt.env = {"KEYVAULT_STORE=" + path_, std::string("KEYVAULT_KDF=") + kTestKdf};
	opt.newSession = true; // no terminal to fall back on
	return zeltest::run(argv, opt);
}

std::string Store::ok(const std::vector<std::string> &args, const std::string &input) const
{
	zeltest::RunResult r = kv(args, input);
	std::string cmd;
	for (const std::string &a : args)
		cmd += " " + a;
	EXPECT_EQ(r.status, 0) << "kvadm" << cmd << ": " << r.err;
	// Output on standard error fails the test even when the status is 0.
	EXPECT_EQ(r.err, "") << "kvadm" << cmd;
	return r.out;
}

void Store::use() const
{
	setenv("KEYVAULT_STORE", path_.c_str(), 1);
}

} // namespace kvtest
