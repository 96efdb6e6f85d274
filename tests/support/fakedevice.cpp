/*
 * Builds the environment that preloads the fake into a program, then reads back the files it left
 * in one temporary folder. addTo() or options() comes before the run, the readers after it.
 * Nothing is cached: each reader looks at the folder again, and a missing file means that the
 * event was not recorded.
 */
#include "fakedevice.h"

namespace zeltest {

namespace {

const std::string kPreload = "LD_PRELOAD=";

} // namespace

const char kFakeNoNode[] = "ZELFAKE_NODEV=1";

std::string fakeRefusal(int err) { return "ZELFAKE_ERRNO=" + std::to_string(err); }

// The size counts bytes: command 17 with "abc" gives "17 -1 3", a newline, then "abc".
std::string fakeRecord(int cmd, const std::string &payload)
{
	return std::to_string(cmd) + " -1 " + std::to_string(payload.size()) + "\n" + payload;
}

void FakeDevice::addTo(RunOptions &opt, const std::vector<std::string> &extra) const
{
	std::string preload = kPreload + libPath("libzelfake.so");
	std::vector<std::string> rest;
	for (const std::string &e : extra) {
		// Libraries from extra join the fake's own entry after a colon, so that one LD_PRELOAD
		// names them all.
		if (e.compare(0, kPreload.size(), kPreload) == 0)
			preload += ":" + e.substr(kPreload.size());
		else
			rest.push_back(e);
	}
	// Preloaded, the fake comes before the sanitizers' run-time, which must
	// then not insist on being loaded first.
	opt.env.insert(opt.env.end(), {preload, "ZELFAKE_OUT=" + dir_ / "item",
	    "ZELFAKE_OPENED=" + dir_ / "opened", "ZELFAKE_DEVICE=" + dir_ / "device",
	    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
	opt.env.insert(opt.env.end(), rest.begin(), rest.end());
}

RunOptions FakeDevice::options(const std::vector<std::string> &extra) const
{
	RunOptions opt;
	addTo(opt, extra);
	return opt;
}

bool FakeDevice::opened() const { return fileExists(dir_ / "opened"); }

std::string FakeDevice::written() const
{
	return fileExists(dir_ / "device") ? readFile(dir_ / "device") : "";
}

bool FakeDevice::handedOver() const { return fileExists(dir_ / "item"); }

std::string FakeDevice::item() const { return handedOver() ? readFile(dir_ / "item") : ""; }

bool FakeDevice::itemParts(std::string *line, std::string *payload) const
{
	std::string all = item();
	// Only the first newline splits, since the payload may hold more of them. Without one, both
	// outputs stay untouched.
	size_t nl = all.find('\n');
	if (nl == std::string::npos)
		return false;
	*line = all.substr(0, nl);
	*payload = all.substr(nl + 1);
	return true;
}

} // namespace zeltest
