/*
 * Builds certificate chains and NSS databases by running shell scripts, and computes the output
 * and blob that a chain should give. A request looks in a cache first; on a miss it runs the steps
 * one after another through step() and mustRun(), and the path is cached after the last step, so a
 * step that throws leaves no entry. certs() supplies the files that the database builders import.
 * Entries from exportChain() feed expectedOut() and expectedBlob(), which must agree on the sizes.
 */
#include "nssfixture.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <stdexcept>

using zeltest::RunOptions;
using zeltest::RunResult;

namespace chaintest {

namespace {

std::string script(const std::string &name) { return std::string(ZEL_NSS_SCRIPTS) + "/" + name; }

void mustRun(const std::vector<std::string> &argv, const RunOptions &opt)
{
	RunResult r = zeltest::run(argv, opt);
	if (r.status != 0) {
		std::string cmd;
		for (const auto &a : argv)
			cmd += a + " ";
		throw std::runtime_error("fixture step failed (" + std::to_string(r.status) + "): " + cmd +
		    "\n" + r.err);
	}
}

std::string word32(uint32_t v)
{
	char b[4];
	memcpy(b, &v, 4);
	return std::string(b, 4);
}

} // namespace

std::string rootNick(const std::string &alg) { return "Example Root CA " + alg; }
std::string intNick(const std::string &alg) { return "Example Intermediate CA " + alg; }
std::string rootSubject(const std::string &alg) { return "CN=Example Root CA " + alg + ",O=Example"; }
std::string intSubject(const std::string &alg)
{
	return "CN=Example Intermediate CA " + alg + ",O=Example";
}
std::string serverSubject(const std::string &alg)
{
	return "CN=server-" + alg + ".example.test,O=Example";
}
std::string selfSubject(const std::string &alg) { return "CN=self-" + alg + ".example.test,O=Example"; }

Fixtures &Fixtures::get()
{
	static Fixtures f;
	return f;
}

RunOptions Fixtures::nssOptions(const std::string &db)
{
	RunOptions opt;
	// exportCert() passes "-d ." to certutil and so relies on this folder.
	opt.cwd = db;
	// A SoftHSM2 configuration outside the fixture would reach the
	// machine's own tokens.
	opt.env = {"SOFTHSM2_CONF=" + db + "/hsm/softhsm2.conf"};
	opt.unsetEnv = {"NSS_DEFAULT_DB_TYPE", "NSS_SDB_USE_CACHE"};
	opt.closedStdin = true;
	opt.newSession = true;
	return opt;
}

void Fixtures::step(const std::string &db, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = {"/bin/sh", script("nssdb.sh"), db};
	argv.insert(argv.end(), args.begin(), args.end());
	// The working folder is the fixture's, not db: no builder here creates db before "new", and a
	// child that cannot enter its folder exits with 126.
	RunOptions opt = nssOptions(dir_.path());
	opt.emulate = false;
	mustRun(argv, opt);
}

std::string Fixtures::file(const std::string &name, const std::string &data)
{
	// The counter is shared with folder(), so the same name can be asked for again: "pin" becomes
	// "1-pin", then "2-pin".
	std::string path = dir_ / (std::to_string(++files_) + "-" + name);
	zeltest::writeFile(path, data);
	return path;
}

std::string Fixtures::folder(const std::string &name)
{
	std::string path = dir_ / (std::to_string(++files_) + "-" + name);
	if (mkdir(path.c_str(), 0700) != 0)
		throw std::runtime_error("cannot make " + path);
	return path;
}

const std::string &Fixtures::certs(const std::string &alg)
{
	auto it = certs_.find(alg);
	if (it != certs_.end())
		return it->second;
	std::string out = dir_ / ("certs-" + alg);
	RunOptions opt;
	opt.emulate = false;
	opt.closedStdin = true;
	mustRun({"/bin/sh", script("mkchain.sh"), out, alg}, opt);
	// References into a std::map survive later insertions, so callers may hold this one while
	// other chains are made.
	return certs_[alg] = out;
}

void Fixtures::ensureCas(const std::string &db, const std::string &alg, Cas cas)
{
	const std::string &c = certs(alg);
	// "C,," trusts the root as an issuer of TLS server certificates; the intermediate gets empty
	// trust and has to chain up to the root.
	if (cas != Cas::NoRoot)
		step(db, {"ca", rootNick(alg), c + "/root.pem", "C,,"});
	if (cas != Cas::NoIntermediate)
		step(db, {"ca", intNick(alg), c + "/int.pem", ",,"});
}

const std::string &Fixtures::internalDb(const std::string &alg, Cas cas, bool self)
{
	// Cas counts from 0: "ec" with NoRoot gives "ec-2", and a self-signed one with All gives
	// "ec-0-self". For self no CA is imported, though cas still tells the keys apart.
	std::string key = alg + "-" + std::to_string((int)cas) + (self ? "-self" : "");
	auto it = internal_.find(key);
	if (it != internal_.end())
		return it->second;
	std::string db = dir_ / ("internal-" + key);
	step(db, {"new"});
	if (!self)
		ensureCas(db, alg, cas);
	step(db, {"p12", certs(alg) + (self ? "/self.p12" : "/server.p12")});
	step(db, {"rename", std::string("U@") + kRealm});
	return internal_[key] = db;
}

const std::string &Fixtures::endedDb(const std::string &alg)
{
	std::string key = alg + "-ended";
	auto it = internal_.find(key);
	if (it != internal_.end())
		return it->second;
	std::string db = dir_ / ("internal-" + key);
	step(db, {"new"});
	ensureCas(db, alg, Cas::All);
	step(db, {"p12", certs(alg) + "/ended.p12"});
	step(db, {"rename", std::string("U@") + kRealm});
	return internal_[key] = db;
}

const std::string &Fixtures::tokenDb()
{
	if (!token_.empty())
		return token_;
	std::string db = dir_ / "token";
	step(db, {"new"});
	step(db, {"softhsm"});
	step(db, {"rename", std::string("N@") + kRealm});
	return token_ = db;
}

void Fixtures::token(const std::string &label, const std::string &pin, const std::string &alg,
    bool self)
{
	// The label alone decides: the first call fixes PIN and certificate, and later calls with the
	// same label change nothing.
	if (tokens_.count(label))
		return;
	const std::string &db = tokenDb();
	step(db, {"token", label, pin});
	if (!alg.empty()) {
		// The tokens share one database, so the CAs of an algorithm go in once, however many
		// tokens use them.
		if (!self && !tokenCas_.count(alg)) {
			ensureCas(db, alg, Cas::All);
			tokenCas_.insert(alg);
		}
		step(db, {"p12", certs(alg) + (self ? "/self.p12" : "/server.p12"), label, pin});
	}
	tokens_.insert(label);
}

const std::string &Fixtures::friendlyDb()
{
	if (!friendly_.empty())
		return friendly_;
	std::string db = dir_ / "friendly";
	std::string label = std::string("F@") + kRealm;
	step(db, {"new"});
	step(db, {"softhsm"});
	step(db, {"token", label, "1234"});
	ensureCas(db, "ec", Cas::All);
	step(db, {"p12", certs("ec") + "/server.p12", label, "1234"});
	step(db, {"friendly"});
	return friendly_ = db;
}

std::string Fixtures::exportCert(const std::string &db, const std::string &nick, bool pem,
    const std::string &pin)
{
	std::vector<std::string> argv = {"certutil", "-L", "-d", ".", pem ? "-a" : "-r", "-n", nick};
	// "F@R:Server-Cert" gives the token name "F@R" for -h, while -n keeps the full nickname. The
	// PIN goes through a file, as certutil -f expects.
	size_t colon = nick.find(':');
	if (colon != std::string::npos) {
		argv.insert(argv.end(), {"-h", nick.substr(0, colon), "-f", file("pin", pin + "\n")});
	}
	RunOptions opt = nssOptions(db);
	opt.emulate = false;
	RunResult r = zeltest::run(argv, opt);
	if (r.status != 0 || r.out.empty())
		throw std::runtime_error("certutil cannot export " + nick + ": " + r.err);
	return r.out;
}

std::string expectedOut(const std::string &pem, const std::vector<Entry> &chain)
{
	std::string out = pem;
	for (const auto &e : chain)
		out += "\"" + e.nickname + "\" [" + e.subject + "]\n\n";
	out += "chain len = " + std::to_string(chain.size()) + "\n";
	size_t total = 0;
	for (size_t i = 0; i < chain.size(); i++) {
		out += " i = " + std::to_string(i) + " len = " + std::to_string(chain[i].der.size()) +
		    " \n";
		total += chain[i].der.size();
	}
	// One 4-byte count and one 4-byte length per certificate: DER sizes 500 and 700 give lenSize 4
	// * 3 = 12 and bufSize 1212, the size of expectedBlob() for the same chain.
	size_t lenSize = 4 * (chain.size() + 1);
	out += "lenSize=" + std::to_string(lenSize) + " bufSize=" + std::to_string(lenSize + total) +
	    "\n\n";
	return out;
}

std::string expectedBlob(const std::vector<Entry> &chain)
{
	// The lengths come before the first encoding, so a reader can find each certificate from the
	// head alone.
	std::string blob = word32((uint32_t)chain.size());
	for (const auto &e : chain)
		blob += word32((uint32_t)e.der.size());
	for (const auto &e : chain)
		blob += e.der;
	return blob;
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
