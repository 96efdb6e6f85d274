#include "chainrun.h"

using zeltest::RunOptions;

namespace chaintest {

RunOptions fakeDevice(const std::string &db, const std::string &item)
{
	RunOptions opt = Fixtures::nssOptions(db);
	opt.env.push_back("LD_PRELOAD=" + zeltest::libPath("libzelfake.so"));
	opt.env.push_back("ZELFAKE_OUT=" + item);
	opt.env.push_back(kChainpushAsan);
	// A login that loops would hang; a failing row should not take minutes.
	opt.timeoutSec = 30;
	return opt;
}

Outcome pushFake(const std::string &db, const std::vector<std::string> &args,
    const std::vector<std::string> &env)
{
	zeltest::TempDir out;
	RunOptions opt = fakeDevice(db, out / "item");
	opt.env.insert(opt.env.end(), env.begin(), env.end());
	std::vector<std::string> argv = {zeltest::binPath("chainpush"), "-R", kRealm};
	argv.insert(argv.end(), args.begin(), args.end());
	Outcome o;
	o.r = zeltest::run(argv, opt);
	if (zeltest::fileExists(out / "item"))
		o.item = zeltest::readFile(out / "item");
	return o;
}

std::string chainItem(const std::string &blob)
{
	return "16 -1 " + std::to_string(blob.size()) + "\n" + blob;
}

std::vector<Entry> exportChain(const std::string &db, const std::vector<Cert> &certs,
    const std::string &pin)
{
	std::vector<Entry> chain;
	for (const auto &c : certs)
		chain.push_back({c.nickname, c.subject,
		    Fixtures::get().exportCert(db, c.nickname, false, pin)});
	return chain;
}

} // namespace chaintest
