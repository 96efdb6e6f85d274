// zel-status after the real zel-load: a host whose accelerator is an
// emulated one (tests/support/zelhost.sh), loaded with zel-load --spool,
// then renewed in the store with kvadm key-import --replace and not loaded:
// drift, until the next load.
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credfiles.h"
#include "keystore.h"
#include "nssfixture.h"
#include "proc.h"
#include "schemacheck.h"

using namespace zeltest;
using namespace chaintest;

namespace {

TEST(ZelStatusAfterZelLoad, LoadedThenRenewedIsDriftUntilTheNextLoad)
{
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("ec", Cas::All);
	TempDir host;
	mkdir((host / "tmp").c_str(), 0700);
	RunResult made = run({"sh", supportScript("zelhost.sh"), binPath(""), host.path()});
	ASSERT_EQ(made.status, 0) << made.err;
	std::string sbin = host / "sbin", device = host / "device", state = host / "state";
	// zel-status runs kvadm beside itself, as it does from sbin.
	RunResult copied = run({"cp", binPath("zel-status"), sbin + "/zel-status"});
	ASSERT_EQ(copied.status, 0) << copied.err;

	KeyStore store;
	store.ok({"realm-add", "--default", kRealm});
	store.ok({"user-add", "--password-stdin", kRealm, "U"}, "pw\n");
	store.ok({"key-import", "--password-stdin", kRealm, "U", fx.certs("ec") + "/server.key",
	    fx.certs("ec") + "/server.pem"}, "pw\n");
	writeFile(host / "store-password", "pw\n");
	std::vector<std::string> load = {sbin + "/zel-load", "--spool", device, "--state-dir", state, "--nss-dir", db,
	    "--store", store.path(), "--store-password-file", host / "store-password", "U@R"};
	RunOptions opt = Fixtures::nssOptions(db);
	opt.cwd = host.path();
	opt.env.push_back("TMPDIR=" + host / "tmp");
	RunResult r = run(load, opt);
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(schemaFaults("zel-load-record", readFile(state + "/loaded/U@R.json")), "");

	auto status = [&](const std::vector<std::string> &args) {
		std::vector<std::string> argv = {sbin + "/zel-status", "--state-dir", state, "--store", store.path()};
		argv.insert(argv.end(), args.begin(), args.end());
		return run(argv);
	};
	r = status({});
	EXPECT_NE(r.out.find("U@R loaded="), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(" target=\"" + device + "\" "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(" store=same last_attempt=ok "), std::string::npos) << r.out;
	EXPECT_EQ(r.status, 0) << r.err;
	r = status({"--json"});
	EXPECT_EQ(schemaFaults("zel-status", r.out), "") << r.out;
	r = status({"--nagios", "-w", "1", "-c", "0"});
	EXPECT_EQ(r.out.rfind("ZEL OK - 1 identity loaded as the store holds", 0), 0u) << r.out;
	EXPECT_EQ(r.status, 0);

	// Renewed in the store, not loaded.
	kvtest::newKey(host / "new.key", "ec");
	time_t now = time(nullptr);
	kvtest::selfSigned(host / "new.key", "U", now - 3600, now + 90 * 86400, host / "new.crt");
	store.ok({"key-import", "--password-stdin", "--replace", kRealm, "U", host / "new.key", host / "new.crt"}, "pw\n");
	r = status({});
	EXPECT_NE(r.out.find(" store=drift store_serial="), std::string::npos) << r.out;
	r = status({"--prometheus"});
	EXPECT_NE(r.out.find("\nzel_load_matches_store{realm=\"R\",user=\"U\"} 0\n"), std::string::npos) << r.out;
	r = status({"--nagios", "-w", "1", "-c", "0"});
	EXPECT_EQ(r.out.rfind("ZEL WARNING - U@R: drift: the store holds another certificate than the one loaded | ", 0), 0u)
	    << r.out;
	EXPECT_EQ(r.status, 1);

	// A failed load is at least a warning, and says which line ended it.
	writeFile(host / "store-password", "wrong\n");
	r = run(load, opt);
	ASSERT_EQ(r.status, 1);
	std::string line = r.err.substr(strlen("zel-load: "), r.err.size() - strlen("zel-load: ") - 1);
	r = status({});
	EXPECT_NE(r.out.find(" last_attempt=failed "), std::string::npos) << r.out;
	EXPECT_EQ(schemaFaults("zel-load-record", readFile(state + "/loaded/U@R.json")), "");
	r = status({"--nagios", "-w", "1", "-c", "0"});
	EXPECT_NE(r.out.find(", the last load failed at "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(line), std::string::npos) << r.out << line;
	EXPECT_EQ(r.status, 1);
}

} // namespace
