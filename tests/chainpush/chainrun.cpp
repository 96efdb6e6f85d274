#include "chainrun.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>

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

std::vector<std::string> emuCommand(const std::string &spool,
    const std::vector<std::string> &opts, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {zeltest::binPath("zelemu")};
	argv.insert(argv.end(), opts.begin(), opts.end());
	// The emulator keeps its own leak checking; only chainpush goes without.
	argv.insert(argv.end(), {"--spool", spool, "--", "/usr/bin/env", kChainpushAsan,
	    zeltest::binPath("chainpush"), "-R", kRealm});
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

void readSpool(const std::string &spool, Outcome *o)
{
	if (DIR *d = opendir(spool.c_str())) {
		while (dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
				o->spool.push_back(e->d_name);
		closedir(d);
	}
	std::sort(o->spool.begin(), o->spool.end());
	if (zeltest::fileExists(spool + "/0001-16.bin"))
		o->item = zeltest::readFile(spool + "/0001-16.bin");
}

Outcome pushEmu(const std::string &db, const std::vector<std::string> &opts,
    const std::vector<std::string> &args)
{
	zeltest::TempDir out;
	RunOptions opt = Fixtures::nssOptions(db);
	opt.timeoutSec = 30;
	Outcome o;
	o.r = zeltest::run(emuCommand(out / "spool", opts, args), opt);
	readSpool(out / "spool", &o);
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
