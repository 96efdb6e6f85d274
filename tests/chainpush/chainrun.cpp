/*
 * Runs chainpush for the tests and gathers what came of it in an Outcome. pushFake starts it
 * directly with the recording double set up in its options and takes the item from that double,
 * while pushEmu starts it under zelemu and fills the item from the spool folder. Both begin with
 * the database's NSS options and read the item only once the run has ended.
 */
#include "chainrun.h"

using zeltest::RunOptions;

namespace chaintest {

RunOptions fakeDevice(const std::string &db, const zeltest::FakeDevice &dev,
    const std::vector<std::string> &env)
{
	RunOptions opt = Fixtures::nssOptions(db);
	std::vector<std::string> extra = {kChainpushAsan};
	extra.insert(extra.end(), env.begin(), env.end());
	dev.addTo(opt, extra);
	// A login that loops would hang; a failing row should not take minutes.
	opt.timeoutSec = 30;
	return opt;
}

Outcome pushFake(const std::string &db, const std::vector<std::string> &args,
    const std::vector<std::string> &env)
{
	zeltest::FakeDevice dev;
	std::vector<std::string> argv = {zeltest::binPath("chainpush"), "-R", kRealm};
	argv.insert(argv.end(), args.begin(), args.end());
	Outcome o;
	o.r = zeltest::run(argv, fakeDevice(db, dev, env));
	o.item = dev.item();
	return o;
}

std::vector<std::string> emuCommand(const std::string &spool,
    const std::vector<std::string> &opts, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {zeltest::binPath("zelemu")};
	// These come ahead of --spool, and zelemu keeps the last value it parses, so a --spool among
	// them would lose to SPOOL.
	argv.insert(argv.end(), opts.begin(), opts.end());
	// The emulator keeps its own leak checking; only chainpush goes without.
	argv.insert(argv.end(), {"--spool", spool, "--", "/usr/bin/env", kChainpushAsan,
	    zeltest::binPath("chainpush"), "-R", kRealm});
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

void readSpool(const std::string &spool, Outcome *o)
{
	// Everything but the emulator's sequence counter.
	for (const std::string &name : zeltest::folderNames(spool))
		if (name != ".zelemu-next")
			o->spool.push_back(name);
	// Item 1 of type 16; without that file the item stays as it was, empty when called from
	// pushEmu.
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

std::string chainItem(const std::string &blob) { return zeltest::fakeRecord(16, blob); }

} // namespace chaintest
