// NSS databases, certificate chains and SoftHSM2 tokens for the tests of
// chainpush and of the byte order, made with openssl, certutil, pk12util,
// modutil and softhsm2-util (the scripts in nss/) in one temporary folder
// per test process. Each piece is built the first time a test asks for it
// and kept until the process ends.
#ifndef ZELTEST_NSSFIXTURE_H
#define ZELTEST_NSSFIXTURE_H

#include "proc.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace chaintest {

// What a chain holds in the internal database besides the server
// certificate: the full chain, or one of its CAs missing.
enum class Cas { All, NoIntermediate, NoRoot };

// Every database here serves the identity user "U" in realm "R" on its
// internal token, unless a test names a token of the token database.
constexpr const char *kRealm = "R";

// Nicknames and subjects the fixture gives the certificates of one chain.
std::string rootNick(const std::string &alg);
std::string intNick(const std::string &alg);
std::string rootSubject(const std::string &alg);
std::string intSubject(const std::string &alg);
std::string serverSubject(const std::string &alg);
std::string selfSubject(const std::string &alg);

// chainpush frees nothing by design; LeakSanitizer would report what NSS
// holds at exit. Only chainpush runs get this, never the test helpers.
constexpr const char *kChainpushAsan = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

class Fixtures {
public:
	static Fixtures &get();

	// Folder with root, intermediate, server and self-signed certificates.
	const std::string &certs(const std::string &alg);

	// Databases whose internal token is named "U@R", holding the server
	// certificate of ALG as "Server-Cert" (or the self-signed one).
	const std::string &internalDb(const std::string &alg, Cas cas, bool self = false);
	// The same with the whole chain, but a Server-Cert whose validity has
	// ended (ended.pem: the server's key and subject, issued by the
	// intermediate).
	const std::string &endedDb(const std::string &alg);

	// The one database with a token module: every token added to it, the
	// CAs of the chains they use, and the internal token named "N@R" with
	// no server certificate.
	const std::string &tokenDb();
	// Makes sure that the token LABEL with PIN exists and holds the server
	// (or self-signed) certificate of ALG as "Server-Cert", or nothing when
	// alg is empty.
	void token(const std::string &label, const std::string &pin, const std::string &alg,
	    bool self = false);

	// A database whose token "F@R" (PIN 1234) shows its certificates
	// without a login.
	const std::string &friendlyDb();

	// A file with DATA, or a new empty folder, inside the fixture folder.
	std::string file(const std::string &name, const std::string &data);
	std::string folder(const std::string &name);

	// Environment for any NSS run on DB.
	static zeltest::RunOptions nssOptions(const std::string &db);

	// certutil -L -a (PEM) or -r (DER) for NICK in DB; a nickname with a
	// token prefix is read from that token with PIN.
	std::string exportCert(const std::string &db, const std::string &nick, bool pem,
	    const std::string &pin = "");

private:
	Fixtures() = default;
	void step(const std::string &db, const std::vector<std::string> &args);
	void ensureCas(const std::string &db, const std::string &alg, Cas cas);

	zeltest::TempDir dir_;
	std::map<std::string, std::string> certs_;
	std::map<std::string, std::string> internal_;
	std::string token_;
	std::set<std::string> tokens_;
	std::set<std::string> tokenCas_;
	std::string friendly_;
	int files_ = 0;
};

// One chain certificate as chainpush should list and hand it over.
struct Entry {
	std::string nickname;
	std::string subject;
	std::string der;
};

// Standard output of a complete run: the PEM block, the listing and the
// blob sizes.
std::string expectedOut(const std::string &pem, const std::vector<Entry> &chain);
// The chain blob: count, lengths, encodings, in host byte order.
std::string expectedBlob(const std::vector<Entry> &chain);

// The certificates of a chain as a run on DB should list them: the
// listed nickname, the subject, and the DER that certutil exports for the
// nickname (PIN for a certificate on a token that needs a login).
struct Cert {
	std::string nickname;
	std::string subject;
};
std::vector<Entry> exportChain(const std::string &db, const std::vector<Cert> &certs,
    const std::string &pin = "");

} // namespace chaintest

#endif
