// zel-status as an operator meets it: a key store made with kvadm, load
// records as zel-load leaves them, and the four outputs read by what reads
// them on a host: people, a JSON Schema validator, promtool and
// node_exporter's textfile collector, a monitoring system.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "credfiles.h"
#include "keystore.h"
#include "proc.h"
#include "schemacheck.h"

using nlohmann::json;
using zeltest::KeyStore;
using zeltest::RunResult;
using zeltest::schemaFaults;

namespace {

const time_t kDay = 86400;

time_t isoSeconds(const std::string &s)
{
	struct tm tm = {};
	EXPECT_NE(strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << s;
	return timegm(&tm);
}

std::string iso(time_t t)
{
	char buf[32];
	struct tm tm;
	strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&t, &tm));
	return buf;
}

// A host: a store with realm "example", a state folder, and the keys and
// certificates its identities hold.
class ZelStatus : public ::testing::Test {
protected:
	KeyStore store;
	zeltest::TempDir files;
	std::string state = files / "state";
	time_t now = time(nullptr);

	void SetUp() override
	{
		store.ok({"realm-add", "--default", "example"});
		mkdir(state.c_str(), 0700);
		mkdir((state + "/loaded").c_str(), 0700);
	}
	std::string f(const std::string &name) const { return files / name; }

	// USER in the store with a new KIND key and a certificate CN=USER that
	// ends at END (--replace with REPLACE); the key file's name.
	void holds(const std::string &user, time_t begin, time_t end, bool replace = false, const std::string &kind = "ec")
	{
		std::string tag = user + std::to_string(end);
		kvtest::newKey(f(tag + ".key"), kind);
		kvtest::selfSigned(f(tag + ".key"), user, begin, end, f(tag + ".crt"));
		if (!replace)
			store.ok({"user-add", "--password-stdin", "example", user}, "pw\n");
		std::vector<std::string> args = {"key-import", "--password-stdin"};
		if (replace)
			args.push_back("--replace");
		args.insert(args.end(), {"example", user, f(tag + ".key"), f(tag + ".crt")});
		RunResult r = store.kv(args, "pw\n");
		ASSERT_EQ(r.status, 0) << r.err;
		lastCert = f(tag + ".crt");
	}
	std::string lastCert;

	// The store's certificate of USER as kvadm lists it.
	json storedCert(const std::string &user) const
	{
		json doc = json::parse(store.ok({"list", "--json", "example", user}));
		for (const json &k : doc["realms"][0]["users"][0]["keys"])
			if (k["type"] == 2)
				return k;
		ADD_FAILURE() << "no certificate of " << user;
		return json();
	}

	// The load record zel-load leaves after loading what the store holds
	// now for USER at LOADED, and an attempt at ATTEMPT (failing with LINE
	// when not empty).
	void loaded(const std::string &user, time_t at, time_t attempt = 0, const std::string &line = "")
	{
		json k = storedCert(user);
		json rec = {{"format", 1}, {"identity", user + "@example"},
		    {"last_success",
		        {{"time", at}, {"target", "/dev/zel"},
		            {"certificate",
		                {{"sha256", k["sha256"]}, {"subject", k["subject"]}, {"issuer", k["issuer"]},
		                    {"serial", k["serial"]}, {"not_before", isoSeconds(k["not_before"])},
		                    {"not_after", isoSeconds(k["end_date"])}}},
		            {"key_id", k["key_id"]}, {"rehearsal", "the private key belongs to the chain's first certificate"}}},
		    {"last_attempt", {{"time", attempt ? attempt : at}, {"ok", line.empty()}}}};
		if (!line.empty())
			rec["last_attempt"]["line"] = line;
		writeRecord(user + "@example", rec.dump());
	}
	void writeRecord(const std::string &identity, const std::string &text)
	{
		EXPECT_EQ(schemaFaults("zel-load-record", text), "") << text;
		zeltest::writeFile(state + "/loaded/" + identity + ".json", text, 0600);
	}

	RunResult status(std::vector<std::string> args, const std::string &program = "zel-status")
	{
		args.insert(args.begin(), {zeltest::binPath(program), "--state-dir", state});
		zeltest::RunOptions opt;
		opt.env = store.env();
		opt.closedStdin = true;
		return zeltest::run(args, opt);
	}
	std::string days(time_t end) const { return std::to_string((end - now) / kDay); }
};

// One line an identity: what is loaded, since when, when it ends, and
// whether the store still holds it; a --replace without a load is drift.
TEST_F(ZelStatus, LinesSayWhatIsLoadedAndWhetherTheStoreHoldsIt)
{
	time_t aEnd = now + 80 * kDay + kDay / 2, bEnd = now + 40 * kDay + kDay / 2;
	holds("alice", now - kDay, aEnd);
	loaded("alice", now - 3600);
	json a = storedCert("alice");
	holds("bob", now - kDay, bEnd, false, "rsa");
	json b = storedCert("bob");
	// carol: loaded once, her last attempt failed, and the store no longer
	// knows her.
	store.ok({"user-add", "--password-stdin", "example", "carol"}, "pw\n");
	holds("dave", now - kDay, bEnd);
	loaded("dave", now - 7200, now - 60, "privpush: wrong password for dave in realm example");
	json d = storedCert("dave");
	std::string carol = R"({"format": 1, "identity": "carol@example", "last_success": null,
	    "last_attempt": {"time": 1798761600, "ok": false, "line": "a \"quoted\"\u001b[2J line"}})";
	writeRecord("carol@example", carol);

	auto certWords = [&](const std::string &p, const json &k, time_t end) {
		return " " + p + "serial=" + k["serial"].get<std::string>() + " " + p + "subject=\"" +
		       k["subject"].get<std::string>() + "\" " + p + "not_after=" + iso(end) + " " + p + "days_left=" + days(end);
	};
	std::string aLine = "alice@example loaded=" + iso(now - 3600) + " target=\"/dev/zel\"" + certWords("", a, aEnd) +
	                    " store=same last_attempt=ok last_attempt_at=" + iso(now - 3600) + "\n";
	std::string bLine = "bob@example loaded=never store=drift" + certWords("store_", b, bEnd) + "\n";
	std::string cLine = "carol@example loaded=never store=none last_attempt=failed last_attempt_at=2027-01-01T00:00:00Z "
	                    "last_failure=\"a \\\"quoted\\\"\\x1b[2J line\"\n";
	std::string dLine = "dave@example loaded=" + iso(now - 7200) + " target=\"/dev/zel\"" + certWords("", d, bEnd) +
	                    " store=same last_attempt=failed last_attempt_at=" + iso(now - 60) +
	                    " last_failure=\"privpush: wrong password for dave in realm example\"\n";
	RunResult r = status({});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, aLine + bLine + cLine + dLine);
	EXPECT_EQ(r.status, 0);

	// Renewed in the store, not loaded: drift, with what the store holds.
	time_t newEnd = now + 170 * kDay + kDay / 2;
	holds("alice", now - kDay, newEnd, true);
	json n = storedCert("alice");
	r = status({"alice@example"});
	EXPECT_EQ(r.out, "alice@example loaded=" + iso(now - 3600) + " target=\"/dev/zel\"" + certWords("", a, aEnd) +
	                     " store=drift" + certWords("store_", n, newEnd) + " last_attempt=ok last_attempt_at=" +
	                     iso(now - 3600) + "\n");
	EXPECT_EQ(r.status, 0);
	r = status({"--prometheus", "alice@example"});
	EXPECT_NE(r.out.find("\nzel_load_matches_store{realm=\"example\",user=\"alice\"} 0\n"), std::string::npos) << r.out;
	r = status({"--nagios", "alice@example"});
	EXPECT_EQ(r.out, "ZEL WARNING - alice@example: drift: the store holds another certificate than the one loaded | "
	                 "'alice@example'=" + days(aEnd) + ";30:;7:\n");
	EXPECT_EQ(r.status, 1);

	// The JSON document says the same, and its schema takes it.
	r = status({"--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(schemaFaults("zel-status", r.out), "") << r.out;
	json doc = json::parse(r.out);
	EXPECT_EQ(doc["format"], 1);
	std::vector<std::string> seen;
	for (const json &i : doc["identities"])
		seen.push_back(i["identity"].get<std::string>() + " " + (i["matches_store"] ? "same" : "other") + " " +
		               (i["loaded"].is_null() ? "-" : i["loaded"]["certificate"]["sha256"].get<std::string>()));
	EXPECT_EQ(seen, (std::vector<std::string>{"alice@example other " + a["sha256"].get<std::string>(), "bob@example other -",
	                    "carol@example other -", "dave@example same " + d["sha256"].get<std::string>()}));
	EXPECT_EQ(doc["certificates"].size(), 3u) << r.out;
}

// What is not a load record is named, and nothing else is lost.
TEST_F(ZelStatus, RecordsThatCannotBeReadAreNamed)
{
	holds("alice", now - kDay, now + 80 * kDay + kDay / 2);
	const struct {
		const char *what, *name, *text, *line;
	} rows[] = {
	    {"not JSON", "alice@example.json", "{", "not JSON"},
	    {"another's", "alice@example.json", R"({"format": 1, "identity": "bob@example", "last_success": null})",
	        "not the record of the identity it is named after"},
	    {"a later format", "alice@example.json", R"({"format": 2, "identity": "alice@example", "last_success": null})",
	        "not of format 1"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		zeltest::writeFile(state + "/loaded/" + row.name, row.text);
		RunResult r = status({});
		EXPECT_EQ(r.out, "alice@example loaded=never store=drift store_serial=" +
		                     storedCert("alice")["serial"].get<std::string>() + " store_subject=\"CN=alice\" store_not_after=" +
		                     iso(isoSeconds(storedCert("alice")["end_date"])) + " store_days_left=" + days(now + 80 * kDay + kDay / 2) + "\n");
		EXPECT_EQ(r.err, "zel-status: " + state + "/loaded/" + row.name + ": " + row.line + "\n");
		EXPECT_EQ(r.status, 1);
		r = status({"--nagios"});
		EXPECT_EQ(r.out, "ZEL UNKNOWN - " + state + "/loaded/" + row.name + ": " + row.line + "\n");
		EXPECT_EQ(r.status, 3);
	}
	// A state folder others may enter is refused, not read.
	chmod(state.c_str(), 0755);
	RunResult r = status({});
	EXPECT_EQ(r.err, "zel-status: " + state + ": mode 0755, not 0700\n");
	EXPECT_EQ(r.status, 1);
}

// The plugin's four states, the one line each, and its status.
TEST_F(ZelStatus, PluginStatesFollowTheMonitoringPluginContract)
{
	time_t okEnd = now + 80 * kDay + kDay / 2, soonEnd = now + 20 * kDay + kDay / 2;
	holds("alice", now - kDay, okEnd);
	loaded("alice", now - 60);
	holds("bob", now - kDay, soonEnd);
	loaded("bob", now - 60);
	holds("carol", 978307200, 1009843200); // 2001 to 2002
	loaded("carol", 1000000000);
	std::string perfA = "'alice@example'=" + days(okEnd) + ";30:;7:";
	std::string perfB = "'bob@example'=" + days(soonEnd) + ";30:;7:";
	std::string perfC = "'carol@example'=" + std::to_string(-((now - 1009843200 + kDay - 1) / kDay)) + ";30:;7:";
	const struct {
		const char *what;
		std::vector<std::string> args;
		std::string out;
		int status;
	} rows[] = {
	    {"ok", {"-w", "30", "-c", "7", "alice@example"},
	        "ZEL OK - 1 identity loaded as the store holds, the nearest end in " + days(okEnd) + " days (alice@example) | " +
	            perfA + "\n",
	        0},
	    {"20 days left", {"-w", "30", "-c", "7", "alice@example", "bob@example"},
	        "ZEL WARNING - bob@example: its certificate ends in 20 days | " + perfA + " " + perfB + "\n", 1},
	    {"ended", {"-w", "30", "-c", "7"},
	        "ZEL CRITICAL - bob@example: its certificate ends in 20 days; carol@example: its certificate ended "
	        "2002-01-01T00:00:00Z | " + perfA + " " + perfB + " " + perfC + "\n",
	        2},
	    {"within the critical period", {"-w", "30", "-c", "21", "bob@example"},
	        "ZEL CRITICAL - bob@example: its certificate ends in 20 days | 'bob@example'=20;30:;21:\n", 2},
	    {"no such identity", {"erin@example"}, "ZEL UNKNOWN - no identity erin@example in the store or the load records\n", 3},
	    {"a bad threshold", {"-w", "soon"}, "ZEL UNKNOWN - bad number of days \"soon\" (0 to 36500)\n", 3},
	    {"thresholds the wrong way", {"-w", "7", "-c", "30"},
	        "ZEL UNKNOWN - -c 30 is past -w 7: the critical period lies within the warning one\n", 3},
	    {"no such option", {"-x"}, "ZEL UNKNOWN - -x: no such option\n", 3},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		RunResult r = status(row.args, "check_zel");
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, row.status);
	}
	// A store that is not there: UNKNOWN, never OK.
	std::vector<std::string> args = {zeltest::binPath("zel-status"), "--nagios", "--store", f("absent.db"),
	    "--state-dir", state};
	RunResult r = zeltest::run(args);
	EXPECT_EQ(r.out, "ZEL UNKNOWN - " + f("absent.db") + ": no store there (kvadm init makes one)\n");
	EXPECT_EQ(r.status, 3);
	args[1] = "--prometheus";
	r = zeltest::run(args);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "zel-status: " + f("absent.db") + ": no store there (kvadm init makes one)\n");
	EXPECT_EQ(r.status, 1);
}

// Names from the store reach the exposition escaped as the format wants,
// and promtool, the format's own checker, takes the whole of it.
TEST_F(ZelStatus, PrometheusOutputPassesPromtool)
{
	holds("alice", now - kDay, now + 80 * kDay);
	loaded("alice", now - 60);
	std::string odd = "o\"d\\d\nl\xff";
	store.ok({"user-add", "--password-stdin", "example", odd}, "pw\n");
	kvtest::newKey(f("odd.key"), "ec");
	kvtest::selfSigned(f("odd.key"), "odd", now - kDay, now + 9 * kDay, f("odd.crt"));
	store.ok({"key-import", "--password-stdin", "example", odd, f("odd.key"), f("odd.crt")}, "pw\n");
	RunResult r = status({"--prometheus"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("zel_load_matches_store{realm=\"example\",user=\"o\\\"d\\\\d\\nl\xef\xbf\xbd\"} 0\n"),
	    std::string::npos) << r.out;
	EXPECT_NE(r.out.find("zel_load_last_attempt_ok{realm=\"example\",user=\"alice\"} 1\n"), std::string::npos) << r.out;
	zeltest::RunOptions opt;
	opt.input = r.out;
	RunResult check = zeltest::run({"promtool", "check", "metrics"}, opt);
	EXPECT_EQ(check.status, 0) << check.out << check.err << r.out;
	EXPECT_EQ(check.out + check.err, "") << r.out;
}

// A free loopback port, for the exporter.
int freePort()
{
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof a;
	if (bind(s, (sockaddr *)&a, sizeof a) != 0 || getsockname(s, (sockaddr *)&a, &len) != 0) {
		close(s);
		return -1;
	}
	close(s);
	return ntohs(a.sin_port);
}

// The whole way to Prometheus: the textfile zel-status wrote, served by
// node_exporter with its textfile collector alone, scraped over HTTP.
// The certificate's end is what openssl reads from the certificate.
TEST_F(ZelStatus, NodeExporterServesTheCertificateEnd)
{
	holds("alice", now - kDay, now + 80 * kDay + 1234);
	loaded("alice", now - 60);
	std::string textDir = files / "textfile";
	mkdir(textDir.c_str(), 0755);
	// As the timer's service writes it.
	RunResult r = status({"--prometheus", "--output", textDir + "/zel.prom"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	struct stat st;
	ASSERT_EQ(stat((textDir + "/zel.prom").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(zeltest::folderNames(textDir), std::vector<std::string>{"zel.prom"});

	RunResult end = zeltest::run({"openssl", "x509", "-noout", "-enddate", "-in", lastCert});
	ASSERT_EQ(end.status, 0) << end.err;
	ASSERT_EQ(end.out.rfind("notAfter=", 0), 0u) << end.out;
	struct tm tm = {};
	ASSERT_NE(strptime(end.out.c_str() + 9, "%b %d %H:%M:%S %Y GMT", &tm), nullptr) << end.out;
	long long notAfter = (long long)timegm(&tm);

	std::string scraped;
	for (int attempt = 0; attempt < 3 && scraped.empty(); attempt++) {
		int port = freePort();
		ASSERT_GT(port, 0);
		std::string address = "127.0.0.1:" + std::to_string(port);
		zeltest::Background exporter;
		exporter.start({"prometheus-node-exporter", "--web.listen-address=" + address, "--collector.disable-defaults",
		    "--collector.textfile", "--collector.textfile.directory=" + textDir});
		for (int wait = 0; wait < 100 && scraped.empty(); wait++) {
			RunResult got = zeltest::run({"curl", "-sf", "--max-time", "5", "http://" + address + "/metrics"});
			if (got.status == 0)
				scraped = got.out;
			else
				usleep(50000);
		}
		exporter.signal(SIGTERM);
		exporter.finish();
	}
	ASSERT_FALSE(scraped.empty()) << "node_exporter never answered";
	std::string name = "zel_certificate_not_after_timestamp_seconds{key=\"2\",realm=\"example\",serial=\"" +
	                   storedCert("alice")["serial"].get<std::string>() + "\",subject=\"CN=alice\",user=\"alice\"} ";
	size_t at = scraped.find("\n" + name);
	ASSERT_NE(at, std::string::npos) << scraped;
	double value = strtod(scraped.c_str() + at + 1 + name.size(), nullptr);
	EXPECT_EQ((long long)value, notAfter);
	// The exporter found nothing wrong with the file.
	EXPECT_NE(scraped.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << scraped;
}

// A report that fails leaves the last one whole: its age shows it stale.
TEST_F(ZelStatus, OutputReplacesTheFileWholeOrNotAtAll)
{
	holds("alice", now - kDay, now + 80 * kDay);
	zeltest::TempDir textDir;
	std::string out = textDir / "zel.prom";
	zeltest::writeFile(out, "# the last good report\n", 0644);
	std::vector<std::string> args = {zeltest::binPath("zel-status"), "--prometheus", "--store", f("absent.db"),
	    "--state-dir", state, "--output", out};
	RunResult r = zeltest::run(args);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(zeltest::readFile(out), "# the last good report\n");
	EXPECT_EQ(zeltest::folderNames(textDir.path()), std::vector<std::string>{"zel.prom"}); // no temporary left
	args[3] = store.path();
	r = zeltest::run(args);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(zeltest::readFile(out).find("zel_load_matches_store{realm=\"example\",user=\"alice\"} 0\n"),
	    std::string::npos);
}

// What kvadm gives back is all zel-status knows of the store: a failure
// is relayed, a listing it cannot read is refused, and one that does not
// come in time ends the plugin as UNKNOWN (a kvadm of our own stands
// beside a copy of zel-status).
TEST(ZelStatusKvadm, WhatKvadmGivesBackIsCheckedAndBounded)
{
	zeltest::TempDir dir;
	ASSERT_EQ(zeltest::run({"cp", zeltest::binPath("zel-status"), dir / "zel-status"}).status, 0);
	ASSERT_EQ(symlink("zel-status", (dir / "check_zel").c_str()), 0);
	const struct {
		const char *what, *kvadm;
		std::vector<std::string> args;
		std::string out;
		int status;
	} rows[] = {
	    {"a failure", "echo 'kvadm: /s: cannot read it' >&2; exit 1", {}, "ZEL UNKNOWN - /s: cannot read it\n", 3},
	    {"not a listing", "echo '{\"format\": 1}'", {}, "ZEL UNKNOWN - kvadm list --json gave no listing that can be read\n", 3},
	    {"no answer", "exec sleep 30", {"-t", "1"}, "ZEL UNKNOWN - no answer from the store within 1 s (-t)\n", 3},
	    {"an empty store", "echo '{\"format\": 1, \"default_realm\": null, \"realms\": []}'", {},
	        "ZEL UNKNOWN - no identity in the store or the load records\n", 3},
	};
	zeltest::writeFile(dir / "kvadm", "#!/bin/sh\necho '{\"format\": 1, \"default_realm\": null, \"realms\": []}'\n", 0755);
	RunResult empty = zeltest::run({dir / "zel-status", "--state-dir", dir / "none"});
	EXPECT_EQ(empty.out, "no identity in the store or the load records\n");
	EXPECT_EQ(empty.status, 0);
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		zeltest::writeFile(dir / "kvadm", std::string("#!/bin/sh\n") + row.kvadm + "\n", 0755);
		std::vector<std::string> args = {dir / "check_zel", "--state-dir", dir / "none"};
		args.insert(args.end(), row.args.begin(), row.args.end());
		RunResult r = zeltest::run(args);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.status, row.status);
	}
}

// The service and its timer, as systemd reads them.
TEST(ZelStatusUnits, SystemdTakesThem)
{
	if (system("command -v systemd-analyze >/dev/null") != 0)
		GTEST_SKIP() << "needs systemd-analyze (package systemd)";
	zeltest::TempDir dir;
	std::string unit = zeltest::readFile(ZEL_BOOT_DIR "/zel-status-metrics.service");
	size_t at = unit.find("/usr/sbin/zel-status");
	ASSERT_NE(at, std::string::npos);
	unit.replace(at, 20, zeltest::binPath("zel-status"));
	zeltest::writeFile(dir / "zel-status-metrics.service", unit, 0644);
	zeltest::writeFile(dir / "zel-status-metrics.timer", zeltest::readFile(ZEL_BOOT_DIR "/zel-status-metrics.timer"), 0644);
	RunResult r = zeltest::run({"systemd-analyze", "verify", "--man=no", dir / "zel-status-metrics.service",
	    dir / "zel-status-metrics.timer"});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
}

} // namespace
