// zel-load as an administrator meets it, on a host whose accelerator is an
// emulated one: the real load of each loader goes to an outer zelemu with
// a spool of its own (the host's "device"), while the rehearsal runs
// under zel-load's own zelemu. The kernel gives a process at most one
// seccomp listener in its filter chain, so the outer zelemu cannot sit
// around zel-load itself: it sits around each real loader instead, put in
// by the wrappers that stand beside a copy of zel-load where the loaders
// would be installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "keystore.h"
#include "nssfixture.h"
#include "proc.h"
#include "rows.h"

using namespace zeltest;
using namespace chaintest;

namespace {

const char kStorePw[] = "store-pass-1";
const char kWrongPw[] = "not-the-store-pass";

// A host (tests/support/zelhost.sh): sbin/ with a copy of zel-load,
// zelemu, and chainpush and privpush wrappers. Under zelemu (the
// rehearsal) a wrapper runs the loader as it is; otherwise (the real load)
// it runs it under the outer zelemu, whose spool is the accelerator,
// device/. Each wrapper call adds a line to the log: which phase, which
// loader, the environment's names.
struct Host {
	TempDir dir;
	std::string sbin = dir / "sbin";
	std::string device = dir / "device";
	std::string log = dir / "log";
	std::string tmp = dir / "tmp";
	std::string state = dir / "state";

	explicit Host(bool withZelemu = true)
	{
		mkdir(tmp.c_str(), 0700);
		std::vector<std::string> argv = {"sh", supportScript("zelhost.sh"), binPath(""), dir.path()};
		if (!withZelemu)
			argv.push_back("--without-zelemu");
		RunResult r = run(argv);
		if (r.status != 0)
			ADD_FAILURE() << "zelhost.sh: " << r.err;
	}

	// zel-load ARGS on this host, as a service runs it: no terminal; the
	// accelerator is the spool device/, the state folder state/.
	RunResult load(const std::vector<std::string> &args, const std::string &db,
	    const std::vector<std::string> &env = {}) const
	{
		std::vector<std::string> argv = {sbin + "/zel-load", "--spool", device, "--state-dir", state};
		argv.insert(argv.end(), args.begin(), args.end());
		RunOptions opt = Fixtures::nssOptions(db);
		opt.cwd = dir.path();
		opt.env.push_back("TMPDIR=" + tmp);
		opt.env.push_back("ZEL_TEST_MARKER=never-passed-on");
		opt.env.insert(opt.env.end(), env.begin(), env.end());
		return run(argv, opt);
	}

	// The phases and loaders the wrappers saw, one a line.
	std::string calls() const
	{
		std::string out, text = fileExists(log) ? readFile(log) : "";
		for (size_t at = 0; at < text.size();) {
			size_t nl = text.find('\n', at);
			std::string line = text.substr(at, nl - at);
			out += line.substr(0, line.find(':')) + "\n";
			at = nl == std::string::npos ? text.size() : nl + 1;
		}
		return out;
	}
};

// A store for USER in realm R holding the private keys of KEYS, in order;
// the password file says PW.
struct Store {
	KeyStore ks;
	std::string pwFile = ks.dir() / "store-password";
	explicit Store(const std::vector<std::string> &keys, const std::string &pw = kStorePw,
	    const std::string &user = "U", const std::string &userPw = kStorePw)
	{
		ks.ok({"realm-add", "--default", kRealm});
		ks.ok({"user-add", "--password-stdin", kRealm, user}, userPw + "\n");
		// A second private key is stored behind the first, with a warning.
		for (const std::string &k : keys) {
			RunResult r = ks.kv({"key-import", "--password-stdin", "--label", "server", kRealm, user, k},
			    userPw + "\n");
			EXPECT_EQ(r.status, 0) << r.err;
		}
		writeFile(pwFile, pw + "\n");
	}
	std::vector<std::string> args(const std::string &db) const
	{
		return {"--nss-dir", db, "--store", ks.path(), "--store-password-file", pwFile};
	}
};

const std::string kChainOk = "rehearsal: chainpush -R R -U U under zelemu: ok\n";
const std::string kKeyOk = "rehearsal: privpush -R R -U U under zelemu: ok\n";
const std::string kShowYes =
    "rehearsal: zelemu show: key 0002-17.bin belongs to the first certificate of 0001-16.bin: yes\n";
const std::string kShowNo =
    "zel-load: rehearsal: zelemu show: key 0002-17.bin belongs to the first certificate of 0001-16.bin: no\n";
const std::string kHandshake = "rehearsal: TLS handshake with zelemu serve, trusting the chain's last certificate";
const std::string kWiped = "rehearsal: spool wiped: ok\n";
std::string loaded(const Host &h)
{
	return "load: chainpush -R R -U U into " + h.device + ": ok\n" + "load: privpush -R R -U U into " + h.device +
	       ": ok\n";
}

std::string verifyError(long code) { return X509_verify_cert_error_string(code); }

std::string lastLineOf(const std::string &text)
{
	size_t end = text.find_last_not_of('\n');
	if (end == std::string::npos)
		return "";
	size_t start = text.rfind('\n', end);
	return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

// The log of the wrappers' environments without the names a sanitizer
// build passes on beside them ("ASAN_OPTIONS ").
static std::string withoutSanitizerNames(std::string log)
{
	for (const char *name : {"ASAN_OPTIONS ", "UBSAN_OPTIONS ", "LSAN_OPTIONS "})
		for (size_t at; (at = log.find(name)) != std::string::npos;)
			log.erase(at, strlen(name));
	return log;
}

// A matching identity rehearses and loads: the rehearsal is answered by
// zel-load's own zelemu and wiped, the real load reaches the accelerator,
// both loaders in order, and each with only the environment zel-load gives.
TEST(ZelLoad, AMatchingIdentityRehearsesAndLoads)
{
	for (const std::string alg : {"rsa", "ec"}) {
		SCOPED_TRACE(alg);
		Fixtures &fx = Fixtures::get();
		const std::string &db = fx.internalDb(alg, Cas::All);
		Host host;
		Store store({fx.certs(alg) + "/server.key"});
		std::vector<std::string> args = store.args(db);
		args.insert(args.end(), {"--host", "server-" + alg + ".example.test", "U@R"});
		RunResult r = host.load(args, db);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, kChainOk + kKeyOk + kShowYes + kHandshake + ", host name server-" + alg +
		                     ".example.test: ok\n" + kWiped + loaded(host));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(host.calls(), "rehearsal chainpush\nrehearsal privpush\nload chainpush\nload privpush\n");
		EXPECT_EQ(folderNames(host.device), (std::vector<std::string>{".zelemu-next", "0001-16.bin", "0002-17.bin"}));
		RunResult show = run({binPath("zelemu"), "show", host.device});
		EXPECT_NE(show.out.find("key 0002-17.bin belongs to the first certificate of 0001-16.bin: yes\n"),
		    std::string::npos)
		    << show.out;
		EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
		std::string log = readFile(host.log);
		EXPECT_EQ(log.find(kStorePw), std::string::npos) << log;
		EXPECT_EQ(log.find("ZEL_TEST_MARKER"), std::string::npos) << log;
		EXPECT_EQ(log.find("TMPDIR"), std::string::npos) << log;
		EXPECT_NE(withoutSanitizerNames(log).find("load privpush: KEYVAULT_STORE PATH "), std::string::npos) << log;
	}
}

// Each refusal is one line and status 1; the accelerator is never reached
// and the rehearsal leaves nothing behind.
TEST(ZelLoad, TheRehearsalRefusesAndTheDeviceIsNeverOpened)
{
	Fixtures &fx = Fixtures::get();
	const std::string c = fx.certs("rsa");
	struct Row {
		const char *what;
		std::string db;
		std::vector<std::string> keys;
		std::string pw;
		std::string out;
		std::string err;
		std::vector<std::string> extra = {};
	} rows[] = {
	    {"the stored key belongs to another certificate", fx.internalDb("rsa", Cas::All), {c + "/self.key"},
	        kStorePw, kChainOk + kKeyOk, kShowNo},
	    {"two private keys, the old one first", fx.internalDb("rsa", Cas::All), {c + "/self.key", c + "/server.key"},
	        kStorePw, kChainOk + kKeyOk, kShowNo},
	    {"the chain lacks its intermediate", fx.internalDb("rsa", Cas::NoIntermediate), {c + "/server.key"},
	        kStorePw, kChainOk + kKeyOk + kShowYes,
	        "zel-load: " + kHandshake + ": " + verifyError(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) + "\n"},
	    {"the certificate has ended", fx.endedDb("rsa"), {c + "/server.key"}, kStorePw, kChainOk + kKeyOk + kShowYes,
	        "zel-load: " + kHandshake + ": " + verifyError(X509_V_ERR_CERT_HAS_EXPIRED) + "\n"},
	    {"a wrong store password", fx.internalDb("rsa", Cas::All), {c + "/server.key"}, kWrongPw, kChainOk,
	        "zel-load: rehearsal: privpush -R R -U U under zelemu: the store password from PWFILE was refused\n"},
	    {"another host name", fx.internalDb("rsa", Cas::All), {c + "/server.key"}, kStorePw,
	        kChainOk + kKeyOk + kShowYes,
	        "zel-load: " + kHandshake + ", host name other.example.test: " + verifyError(X509_V_ERR_HOSTNAME_MISMATCH) +
	            "\n",
	        {"--host", "other.example.test"}},
	    {"a CA file of another root", fx.internalDb("rsa", Cas::All), {c + "/server.key"}, kStorePw,
	        kChainOk + kKeyOk + kShowYes,
	        "zel-load: rehearsal: TLS handshake with zelemu serve, trusting " + fx.certs("ec") + "/root.pem: " +
	            verifyError(X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) + "\n",
	        {"--ca-file", fx.certs("ec") + "/root.pem"}},
	};
	zeltest::eachRow(rows, [&](const Row &row) {
		Host host;
		Store store(row.keys, row.pw);
		std::vector<std::string> args = store.args(row.db);
		args.insert(args.end(), row.extra.begin(), row.extra.end());
		args.push_back("U@R");
		RunResult r = host.load(args, row.db);
		std::string err = row.err;
		size_t pw = err.find("PWFILE");
		if (pw != std::string::npos)
			err.replace(pw, 6, store.pwFile);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, err);
		EXPECT_EQ(r.status, 1);
		EXPECT_FALSE(fileExists(host.device));
		EXPECT_EQ(host.calls().find("load "), std::string::npos) << host.calls();
		EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
	});
}

// --rehearse-only stops before the accelerator; the store password comes
// from the service's credentials folder, the trust from a CA file.
TEST(ZelLoad, RehearsesOnlyWithACredentialAndACaFile)
{
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("ec", Cas::All);
	Host host;
	Store store({fx.certs("ec") + "/server.key"});
	TempDir creds;
	writeFile(creds / "store-password", std::string(kStorePw) + "\n");
	RunResult r = host.load({"--nss-dir", db, "--store", store.ks.path(), "--ca-file", fx.certs("ec") + "/root.pem",
	                            "--rehearse-only", "U@R"},
	    db, {"CREDENTIALS_DIRECTORY=" + creds.path()});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, kChainOk + kKeyOk + kShowYes + "rehearsal: TLS handshake with zelemu serve, trusting " +
	                     fx.certs("ec") + "/root.pem: ok\n" + kWiped);
	EXPECT_EQ(r.status, 0);
	EXPECT_FALSE(fileExists(host.device));
	EXPECT_EQ(host.calls(), "rehearsal chainpush\nrehearsal privpush\n");
	EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
}

// What zel-load refuses before it runs anything: one line, status 1.
TEST(ZelLoad, RefusesBadInputBeforeRunningAnything)
{
	const std::string &db = Fixtures::get().internalDb("rsa", Cas::All);
	Host host;
	TempDir files;
	const std::string pw = files / "pw", longPw = files / "long", missing = files / "missing";
	writeFile(pw, std::string(kStorePw) + "\n");
	writeFile(longPw, std::string(1024, 'p') + "\n");
	// What a password file or a CA file must not be, and text from outside
	// that must not forge a line.
	const std::string fifo = files / "fifo", open = files / "open", crlf = files / "crlf", midCr = files / "cr",
	                  foreign = files / "foreign", forged = files / "x\nzel-load: ok\x1b[2J";
	mkfifo(fifo.c_str(), 0600);
	const std::string openState = files / "state";
	mkdir(openState.c_str(), 0755);
	chmod(openState.c_str(), 0755);
	writeFile(open, std::string(kStorePw) + "\n", 0640);
	writeFile(crlf, std::string(kStorePw) + "\r\n");
	writeFile(midCr, "store\rpass\n");
	writeFile(foreign, std::string(kStorePw) + "\n");
	// Only root can give a file away; for anyone else it stays theirs.
	bool gaveAway = geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0;
	struct {
		std::vector<std::string> args;
		std::string err;
	} rows[] = {
	    {{}, "zel-load: no USER@REALM given (zel-load --help)\n"},
	    {{"--store-password-file", pw, "U"}, "zel-load: U: not USER@REALM\n"},
	    {{"--store-password-file", pw, "@R"}, "zel-load: @R: not USER@REALM\n"},
	    {{"--store-password-file", pw, "U@R", "V@R"}, "zel-load: V@R: one identity only\n"},
	    {{"--bogus", "U@R"}, "zel-load: --bogus: no such option\n"},
	    {{"-x", "U@R"}, "zel-load: -x: no such option\n"},
	    {{"--store"}, "zel-load: --store: a value is needed\n"},
	    {{"--nss-dir", "", "U@R"}, "zel-load: --nss-dir: an empty value\n"},
	    {{"U@R"}, "zel-load: no store password: --store-password-file, or a store-password credential\n"},
	    {{"--store-password-file", missing, "U@R"},
	        "zel-load: store password file " + missing + ": No such file or directory\n"},
	    {{"--store-password-file", files.path(), "U@R"},
	        "zel-load: store password file " + files.path() + ": a directory\n"},
	    {{"--store-password-file", fifo, "U@R"}, "zel-load: store password file " + fifo + ": a FIFO\n"},
	    {{"--store-password-file", "/dev/zero", "U@R"}, "zel-load: store password file /dev/zero: a device\n"},
	    {{"--store-password-file", open, "U@R"},
	        "zel-load: store password file " + open + ": its group or others may read or change it (mode 0640)\n"},
	    {{"--store-password-file", gaveAway ? foreign : open, "U@R"},
	        gaveAway ? "zel-load: store password file " + foreign + ": belongs to another user\n"
	                 : "zel-load: store password file " + open +
	                       ": its group or others may read or change it (mode 0640)\n"},
	    {{"--store-password-file", crlf, "U@R"},
	        "zel-load: store password file " + crlf +
	            ": the password's line ends in a carriage return (CRLF line ends?)\n"},
	    {{"--store-password-file", midCr, "U@R"},
	        "zel-load: store password file " + midCr + ": the password holds a carriage return\n"},
	    {{"--store-password-file", forged, "U@R"},
	        "zel-load: store password file " + files.path() +
	            "/x\\x0azel-load: ok\\x1b[2J: No such file or directory\n"},
	    {{"--store-password-file", pw, "--ca-file", fifo, "U@R"}, "zel-load: --ca-file " + fifo + ": a FIFO\n"},
	    {{"--store-password-file", pw, "--state-dir", openState, "U@R"},
	        "zel-load: state folder " + openState + ": mode 0755, not 0700\n"},
	    {{"--store-password-file", pw, "--state-dir", "state", "U@R"},
	        "zel-load: state folder state: not an absolute path\n"},
	    {{"--store-password-file", pw, "U\x07/x@R\n"}, "zel-load: U\\x07/x@R\\x0a: a '/' in USER@REALM\n"},
	    {{"--store-password-file", longPw, "U@R"},
	        "zel-load: store password file " + longPw + ": the password is longer than 1023 bytes\n"},
	    {{"--store-password-file", pw, "--token-password-file", missing, "U@R"},
	        "zel-load: token password file " + missing + ": No such file or directory\n"},
	};
	for (const auto &row : rows) {
		std::string what;
		for (const auto &a : row.args)
			what += a + " ";
		SCOPED_TRACE(what);
		RunResult r = host.load(row.args, db);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 1);
	}
	RunResult bad = host.load({"--store-password-file", pw, "--ca-file", pw, "U@R"}, db);
	EXPECT_EQ(bad.err.rfind("zel-load: --ca-file " + pw + ": ", 0), 0u) << bad.err;
	EXPECT_EQ(bad.status, 1);

	Host bare(false);
	RunResult r = bare.load({"--store-password-file", pw, "U@R"}, db);
	EXPECT_EQ(r.err, "zel-load: " + bare.sbin +
	                     "/zelemu: No such file or directory; the rehearsal needs zelemu, nothing was loaded\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(fileExists(host.log));
	EXPECT_FALSE(fileExists(bare.log));
	EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
}

// The token's password reaches chainpush at its own prompt: right, the
// identity loads from its token; wrong, chainpush asks again and the one
// line names the password and its file; none, the line says which option
// gives one.
TEST(ZelLoad, TheTokenPasswordReachesChainpush)
{
	Fixtures &fx = Fixtures::get();
	fx.token("T@R", "token-pin-1", "rsa");
	const std::string &db = fx.tokenDb();
	Store store({fx.certs("rsa") + "/server.key"}, kStorePw, "T");
	TempDir files;
	writeFile(files / "right", "token-pin-1\n");
	writeFile(files / "wrong", "token-pin-2\n");
	const std::string step = "zel-load: rehearsal: chainpush -R R -U T under zelemu: ";
	for (const char *pin : {"right", "wrong", ""}) {
		SCOPED_TRACE(pin);
		Host host;
		std::vector<std::string> args = store.args(db);
		if (*pin)
			args.insert(args.end(), {"--token-password-file", files / pin});
		args.push_back("T@R");
		RunResult r = host.load(args, db);
		if (std::string(pin) == "right") {
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(folderNames(host.device),
			    (std::vector<std::string>{".zelemu-next", "0001-16.bin", "0002-17.bin"}));
		} else {
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, step + (*pin ? "the token password from " + files / pin + " was refused\n"
			                              : "it asked for the token password, and no token password file was "
			                                "given (--token-password-file, or a token-password credential)\n"));
			EXPECT_EQ(r.status, 1);
			EXPECT_FALSE(fileExists(host.device));
		}
		EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
	}
}

// A stop that comes while the real chainpush hands over the chain (here:
// the wrapper asks for it and lets chainpush finish) must not leave the
// accelerator with the new chain beside its old key: the rehearsed pair
// is loaded whole, and the one line says the run was stopped and what the
// accelerator holds.
TEST(ZelLoad, AStopDuringTheLoadStillLoadsTheWholePair)
{
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("rsa", Cas::All);
	Host host;
	Store store({fx.certs("rsa") + "/server.key"});
	std::string wrapper = host.sbin + "/chainpush";
	std::string text = readFile(wrapper);
	// The real load's chainpush runs under zelemu, whose parent is zel-load.
	const std::string logLine = "echo \"$phase chainpush:";
	size_t at = text.find(logLine);
	ASSERT_NE(at, std::string::npos) << text;
	text.insert(at, "if [ $phase = load ]; then trap '' TERM; kill -TERM $(cut -d' ' -f4 /proc/$PPID/stat); fi\n");
	writeFile(wrapper, text, 0755);
	std::vector<std::string> args = store.args(db);
	args.push_back("U@R");
	RunResult r = host.load(args, db);
	EXPECT_EQ(r.err, "zel-load: load: stopped by signal 15 (Terminated) once the pair was loaded\n");
	EXPECT_EQ(r.out, kChainOk + kKeyOk + kShowYes + kHandshake + ": ok\n" + kWiped + loaded(host));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(host.calls(), "rehearsal chainpush\nrehearsal privpush\nload chainpush\nload privpush\n");
	EXPECT_EQ(folderNames(host.device), (std::vector<std::string>{".zelemu-next", "0001-16.bin", "0002-17.bin"}));
	EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
}

// One fact of a certificate as openssl x509 prints it ("-serial" gives
// "serial=HEX"): the text after the first '='.
static std::string x509Fact(const std::string &pem, const std::string &opt)
{
	RunResult r = run({"openssl", "x509", "-noout", "-in", pem, opt, "-nameopt", "RFC2253"});
	std::string line = lastLineOf(r.out);
	return line.substr(line.find('=') + 1);
}

// The Unix time of a date as openssl x509 prints it ("notAfter=...").
static long long unixDate(const std::string &text)
{
	RunResult r = run({"date", "-u", "-d", text, "+%s"});
	return std::stoll(r.out);
}

// A real load writes the identity's load record: the certificate the
// load handed over, as openssl sees it, the key's id as kvadm lists it,
// the target and the rehearsal's verdict. A failed load keeps that
// success and records its own line; a rehearsal alone writes nothing.
TEST(ZelLoad, TheLoadRecordSaysWhatWasLoadedAndHowTheLastAttemptEnded)
{
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("rsa", Cas::All);
	const std::string pem = fx.certs("rsa") + "/server.pem";
	Host host;
	Store store({fx.certs("rsa") + "/server.key"});
	std::vector<std::string> args = store.args(db);
	args.push_back("U@R");
	std::vector<std::string> rehearsal = args;
	rehearsal.insert(rehearsal.begin(), "--rehearse-only");
	ASSERT_EQ(host.load(rehearsal, db).status, 0);
	EXPECT_EQ(folderNames(host.state + "/loaded"), std::vector<std::string>{});

	long long before = (long long)time(nullptr);
	RunResult r = host.load(args, db);
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string path = host.state + "/loaded/U@R.json";
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(folderNames(host.state + "/loaded"), std::vector<std::string>{"U@R.json"});
	nlohmann::json doc = nlohmann::json::parse(readFile(path));
	EXPECT_EQ(doc["format"], 1);
	EXPECT_EQ(doc["identity"], "U@R");
	nlohmann::json ok = doc["last_success"];
	EXPECT_EQ(ok["target"], host.device);
	EXPECT_GE(ok["time"].get<long long>(), before);
	EXPECT_EQ(doc["last_attempt"], (nlohmann::json{{"time", ok["time"]}, {"ok", true}}));
	EXPECT_EQ(ok["rehearsal"], kShowYes.substr(strlen("rehearsal: zelemu show: "), kShowYes.size() - 25));
	nlohmann::json c = ok["certificate"];
	RunResult sha = run({"openssl", "x509", "-noout", "-in", pem, "-fingerprint", "-sha256"});
	std::string sfp = lastLineOf(sha.out);
	sfp = sfp.substr(sfp.find('=') + 1);
	sfp.erase(std::remove(sfp.begin(), sfp.end(), ':'), sfp.end());
	std::transform(sfp.begin(), sfp.end(), sfp.begin(), ::tolower);
	EXPECT_EQ(c["sha256"], sfp);
	EXPECT_EQ(c["subject"], x509Fact(pem, "-subject"));
	EXPECT_EQ(c["issuer"], x509Fact(pem, "-issuer"));
	EXPECT_EQ(c["serial"], x509Fact(pem, "-serial"));
	EXPECT_EQ(c["not_before"], unixDate(x509Fact(pem, "-startdate")));
	EXPECT_EQ(c["not_after"], unixDate(x509Fact(pem, "-enddate")));
	std::string list = store.ks.ok({"list"});
	size_t at = list.find("private");
	at = list.find("key_id=", at == std::string::npos ? 0 : at);
	ASSERT_NE(at, std::string::npos) << list;
	std::string keyId = list.substr(at + 7, list.find_first_of(" \n", at) - at - 7);
	EXPECT_EQ(ok["key_id"], keyId);

	// The store password goes wrong: the attempt fails, the success stays.
	writeFile(store.pwFile, std::string(kWrongPw) + "\n");
	RunResult bad = host.load(args, db);
	ASSERT_EQ(bad.status, 1);
	nlohmann::json after = nlohmann::json::parse(readFile(path));
	EXPECT_EQ(after["last_success"], ok);
	std::string line = bad.err.substr(strlen("zel-load: "), bad.err.size() - strlen("zel-load: ") - 1);
	EXPECT_EQ(after["last_attempt"]["ok"], false);
	EXPECT_EQ(after["last_attempt"]["line"], line);
	EXPECT_GE(after["last_attempt"]["time"].get<long long>(), ok["time"].get<long long>());
	EXPECT_EQ(folderNames(host.state + "/loaded"), std::vector<std::string>{"U@R.json"});

	// A first attempt that fails records no success.
	Host fresh;
	RunResult first = fresh.load(args, db);
	ASSERT_EQ(first.status, 1);
	nlohmann::json none = nlohmann::json::parse(readFile(fresh.state + "/loaded/U@R.json"));
	EXPECT_TRUE(none["last_success"].is_null());
	EXPECT_EQ(none["last_attempt"]["ok"], false);
}

// Without --spool the real load needs the accelerator: a host without
// /dev/zel is told so before anything runs.
TEST(ZelLoad, AHostWithoutTheDeviceIsRefusedBeforeAnythingRuns)
{
	struct stat st;
	if (stat("/dev/zel", &st) == 0)
		GTEST_SKIP() << "this host has a /dev/zel";
	const std::string &db = Fixtures::get().internalDb("rsa", Cas::All);
	Host host;
	Store store({Fixtures::get().certs("rsa") + "/server.key"});
	std::vector<std::string> argv = {host.sbin + "/zel-load", "--state-dir", host.state};
	std::vector<std::string> args = store.args(db);
	argv.insert(argv.end(), args.begin(), args.end());
	argv.push_back("U@R");
	RunResult r = run(argv, Fixtures::nssOptions(db));
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "zel-load: /dev/zel: No such file or directory\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(fileExists(host.log));
}

// Both passwords reach their loaders at the loaders' own prompts: a
// poller reading every process's command line through 20 rehearsals
// never sees either.
TEST(ZelLoad, NoPasswordIsEverOnACommandLine)
{
	// Passwords of this run alone: other programs on the host may show
	// the fixtures' usual ones.
	const std::string tag = std::to_string(getpid()) + "-" + std::to_string(testSeed());
	const std::string pin = "pin-" + tag, storePw = "store-" + tag;
	Fixtures &fx = Fixtures::get();
	fx.token("P@R", pin, "rsa");
	const std::string &db = fx.tokenDb();
	Store store({fx.certs("rsa") + "/server.key"}, storePw, "P", storePw);
	TempDir files;
	writeFile(files / "token", pin + "\n");
	Host host;
	std::vector<std::string> args = store.args(db);
	args.insert(args.end(), {"--token-password-file", files / "token", "--rehearse-only", "P@R"});
	std::atomic<bool> done{false};
	std::atomic<int> looks{0}, seen{0};
	std::thread poller([&] {
		while (!done) {
			for (const std::string &pid : folderNames("/proc")) {
				if (pid.find_first_not_of("0123456789") != std::string::npos)
					continue;
				FILE *f = fopen(("/proc/" + pid + "/cmdline").c_str(), "r");
				if (!f)
					continue;
				char buf[8192];
				size_t n = fread(buf, 1, sizeof buf, f);
				fclose(f);
				std::string cmd(buf, n);
				if (cmd.find(pin) != std::string::npos || cmd.find(storePw) != std::string::npos)
					seen++;
			}
			looks++;
		}
	});
	int ok = 0;
	for (int i = 0; i < 20; i++)
		ok += host.load(args, db).status == 0;
	done = true;
	poller.join();
	EXPECT_EQ(ok, 20);
	EXPECT_EQ(seen, 0);
	EXPECT_GT(looks, 20);
}

// The rehearsal's spool lives in a namespace of the run: with the right to
// make a mount namespace, without it (a unit with no capabilities, which
// gets a user namespace that maps only itself), and, where no namespace
// can be made at all, not at all: then the rehearsal is refused before
// anything runs.
TEST(ZelLoad, TheSpoolNeedsANamespaceOfTheRun)
{
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("ec", Cas::All);
	Store store({fx.certs("ec") + "/server.key"});
	std::vector<std::string> args = store.args(db);
	args.insert(args.end(), {"--rehearse-only", "U@R"});
	struct Row {
		const char *what;
		std::vector<std::string> prefix;
		int status;
		std::string err;
	} rows[] = {
	    {"as it is", {}, 0, ""},
	    {"with the unit's capabilities",
	        {"setpriv", "--inh-caps=-all", "--bounding-set=-all,+sys_admin,+setpcap", "--"}, 0, ""},
	    {"root without capabilities", {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"}, 1,
	        "zel-load: rehearsal: private spool: no mount namespace of its own (root needs CAP_SYS_ADMIN for it): "
	        "Operation not permitted\n"},
	    {"without namespaces", {testBin("nonamespaces")}, 1,
	        "zel-load: rehearsal: private spool: no mount namespace of its own: Operation not permitted\n"},
	};
	zeltest::eachRow(rows, [&](const Row &row) {
		// Capabilities are root's to drop; another user always gets a
		// user namespace of its own.
		if (!row.prefix.empty() && row.prefix[0] == "setpriv" && geteuid() != 0)
			return;
		Host host;
		// What the loaders may do: the right to mount was for the spool.
		const std::string caps = host.dir / "caps";
		for (const char *loader : {"chainpush", "privpush"}) {
			std::string wrapper = host.sbin + "/" + loader;
			std::string text = readFile(wrapper);
			text.insert(text.find('\n') + 1, "grep -E '^Cap(Eff|Bnd)' /proc/self/status >>'" + caps + "'\n");
			writeFile(wrapper, text, 0755);
		}
		std::vector<std::string> argv = row.prefix;
		argv.insert(argv.end(), {host.sbin + "/zel-load", "--state-dir", host.state});
		argv.insert(argv.end(), args.begin(), args.end());
		RunOptions opt = Fixtures::nssOptions(db);
		opt.env.push_back("TMPDIR=" + host.tmp);
		RunResult r = run(argv, opt);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
		EXPECT_EQ(host.calls(), row.status == 0 ? "rehearsal chainpush\nrehearsal privpush\n" : "");
		if (!row.prefix.empty() && row.status == 0) {
			std::string none = "CapEff:\t0000000000000000\nCapBnd:\t0000000000000000\n";
			EXPECT_EQ(readFile(caps), none + none);
		}
		EXPECT_EQ(folderNames(host.state + "/work/zel-load-spool"), std::vector<std::string>{});
		EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
	});
}

// The bytes of the RSA key's first prime, which every copy of the private
// key holds, whatever its encoding.
static std::string primeBytes(const std::string &keyFile)
{
	FILE *f = fopen(keyFile.c_str(), "r");
	EVP_PKEY *pkey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
	if (f)
		fclose(f);
	BIGNUM *p = nullptr;
	std::string bytes;
	if (pkey && EVP_PKEY_get_bn_param(pkey, "rsa-factor1", &p) == 1) {
		bytes.resize(size_t(BN_num_bytes(p)));
		BN_bn2bin(p, reinterpret_cast<unsigned char *>(&bytes[0]));
	}
	BN_free(p);
	EVP_PKEY_free(pkey);
	return bytes;
}

// Every file under DIR whose bytes hold NEEDLE.
static void filesHolding(const std::string &dir, const std::string &needle, std::vector<std::string> *found)
{
	for (const std::string &name : folderNames(dir)) {
		std::string path = dir + "/" + name;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode))
			filesHolding(path, needle, found);
		else if (S_ISREG(st.st_mode) && readFile(path).find(needle) != std::string::npos)
			found->push_back(path);
	}
}

// SIGKILL of zel-load's whole process group at random moments of its
// rehearsal: the private key never reaches a file under TMPDIR or the
// state folder, and the spool's mount point is empty, as seen from here.
TEST(ZelLoad, AKilledRehearsalLeavesNoKeyOnAnyFileSystem)
{
	unsigned seed = testSeed();
	srand(seed);
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("rsa", Cas::All);
	const std::string prime = primeBytes(fx.certs("rsa") + "/server.key");
	ASSERT_GE(prime.size(), 100u);
	Host host;
	Store store({fx.certs("rsa") + "/server.key"});
	std::vector<std::string> argv = {host.sbin + "/zel-load", "--state-dir", host.state, "--rehearse-only"};
	std::vector<std::string> args = store.args(db);
	argv.insert(argv.end(), args.begin(), args.end());
	argv.push_back("U@R");
	RunOptions opt = Fixtures::nssOptions(db);
	opt.env.push_back("TMPDIR=" + host.tmp);
	opt.newSession = true;
	// How long a whole rehearsal takes here: the kills fall within it.
	timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	ASSERT_EQ(run(argv, opt).status, 0);
	clock_gettime(CLOCK_MONOTONIC, &t1);
	long spanUs = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000;
	for (int i = 0; i < 15; i++) {
		long delay = rand() % (spanUs + 1);
		SCOPED_TRACE("kill after " + std::to_string(delay) + " us");
		Background bg;
		bg.start(argv, opt);
		usleep(useconds_t(delay));
		kill(-bg.pid(), SIGKILL);
		bg.finish();
		std::vector<std::string> found;
		filesHolding(host.tmp, prime, &found);
		filesHolding(host.state, prime, &found);
		EXPECT_EQ(found, std::vector<std::string>{});
		EXPECT_EQ(folderNames(host.state + "/work/zel-load-spool"), std::vector<std::string>{});
		EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
	}
}

// SIGTERM at random moments of a rehearsal always ends the run, with one
// line and status 1 (or 0 when it came after the last step, or the
// signal's own status before the first), and the spool is wiped.
TEST(ZelLoad, ASigtermAlwaysEndsTheRun)
{
	unsigned seed = testSeed();
	srand(seed);
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("rsa", Cas::All);
	Host host;
	Store store({fx.certs("rsa") + "/server.key"});
	std::vector<std::string> argv = {host.sbin + "/zel-load", "--state-dir", host.state, "--rehearse-only"};
	std::vector<std::string> args = store.args(db);
	argv.insert(argv.end(), args.begin(), args.end());
	argv.push_back("U@R");
	RunOptions opt = Fixtures::nssOptions(db);
	opt.env.push_back("TMPDIR=" + host.tmp);
	opt.newSession = true;
	for (int i = 0; i < 10; i++) {
		long delay = rand() % 200000;
		SCOPED_TRACE("SIGTERM after " + std::to_string(delay) + " us");
		Background bg;
		bg.start(argv, opt);
		usleep(useconds_t(delay));
		bg.signal(SIGTERM);
		RunResult r = bg.finish(20000);
		if (r.status == 0 || r.status == 128 + SIGTERM) {
			// Done already, or not yet started: SIGTERM's default action
			// ends a process still being loaded, before it does anything.
			EXPECT_EQ(r.err, "");
			if (r.status != 0) {
				EXPECT_EQ(r.out, "");
			}
		} else {
			EXPECT_EQ(r.status, 1) << r.err;
			EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
		}
		EXPECT_EQ(folderNames(host.state + "/work/zel-load-spool"), std::vector<std::string>{});
		EXPECT_EQ(folderNames(host.tmp), std::vector<std::string>{});
	}
}

// --verbose: every step's line as without it, and then how long the step
// took, " (N.N ms)".
TEST(ZelLoad, VerboseSaysHowLongEachStepTook)
{
	Fixtures &fx = Fixtures::get();
	const std::string &db = fx.internalDb("ec", Cas::All);
	Host host;
	Store store({fx.certs("ec") + "/server.key"});
	std::vector<std::string> args = store.args(db);
	args.insert(args.end(), {"--rehearse-only", "U@R"});
	RunResult plain = host.load(args, db);
	args.insert(args.begin(), "--verbose");
	RunResult verbose = host.load(args, db);
	ASSERT_EQ(plain.status, 0) << plain.err;
	ASSERT_EQ(verbose.status, 0) << verbose.err;
	std::string stripped;
	for (size_t at = 0; at < verbose.out.size();) {
		size_t nl = verbose.out.find('\n', at);
		std::string line = verbose.out.substr(at, nl - at);
		size_t open = line.rfind(" (");
		ASSERT_NE(open, std::string::npos) << line;
		std::string time = line.substr(open + 2);
		EXPECT_EQ(time.substr(time.size() - 4), " ms)") << line;
		EXPECT_EQ(time.find_first_not_of("0123456789."), time.size() - 4) << line;
		stripped += line.substr(0, open) + "\n";
		at = nl + 1;
	}
	EXPECT_EQ(stripped, plain.out);
}
