// zelemu serve: TLS answered with what the spool holds, checked by a
// verifying client; its limits and its refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "fixtures.h"
#include "keystore.h"
#include "nssfixture.h"
#include "proc.h"
#include "rows.h"

using namespace zeltest;
using namespace zelemufx;

namespace {


// "zelemu serve" running in the background. Every wait has a generous
// bound, only so that a broken server fails the test instead of hanging it.
class Server {
public:
	// Starts it and reads its first line: "listening on 127.0.0.1:PORT".
	void start(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv = {binPath("zelemu"), "serve", "--listen", "127.0.0.1:0"};
		argv.insert(argv.end(), args.begin(), args.end());
		proc_.start(argv);
		proc_.expectOut("\n");
		const std::string head = "listening on 127.0.0.1:";
		const std::string &out = proc_.out();
		ASSERT_EQ(out.substr(0, head.size()), head) << out;
		port = atoi(out.c_str() + head.size());
		ASSERT_GT(port, 0);
		ASSERT_EQ(out, head + std::to_string(port) + "\n");
	}

	void signal(int sig) { proc_.signal(sig); }
	pid_t pid() const { return proc_.pid(); }

	// Waits for the end: all of standard output, standard error and the
	// status.
	RunResult finish() { return proc_.finish(); }

	int port = 0;

private:
	Background proc_;
};

// A connection to 127.0.0.1:PORT from the loopback address FROM: the
// whole of 127/8 is this host, so each address is another peer to serve.
int connectTo(int port, const char *from = "127.0.0.1")
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	timeval tv = {30, 0}; // a bound against hanging, not a measurement
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	inet_pton(AF_INET, from, &a.sin_addr);
	if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
		close(fd);
		return -1;
	}
	a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(uint16_t(port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

struct Session {
	bool handshake = false;
	long verify = -1; // X509_V_OK when the chain and the name check out
	int version = 0;
	std::vector<std::string> chain; // the certificates presented, DER
	std::string answer;             // everything read after the request
};

// A client context that verifies the server against the root CA ROOT
// (DER) and speaks only VERSION.
SSL_CTX *clientContext(int version, const std::string &root = der("root"))
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	SSL_CTX_set_min_proto_version(ctx, version);
	SSL_CTX_set_max_proto_version(ctx, version);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(root.data());
	X509 *ca = d2i_X509(nullptr, &p, long(root.size()));
	X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
	X509_free(ca);
	SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
	return ctx;
}

// A client of CTX on the connection FD (which it closes) that checks the
// name HOST, sends REQUEST and reads until the server closes.
Session sessionOn(SSL_CTX *ctx, int fd, const std::string &request, const std::string &host = "server.example.test")
{
	Session s;
	SSL *ssl = SSL_new(ctx);
	SSL_set1_host(ssl, host.c_str());
	SSL_set_tlsext_host_name(ssl, host.c_str());
	SSL_set_fd(ssl, fd);
	if (fd >= 0 && SSL_connect(ssl) == 1) {
		s.handshake = true;
		s.verify = SSL_get_verify_result(ssl);
		s.version = SSL_version(ssl);
		STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl);
		for (int i = 0; i < sk_X509_num(chain); i++) {
			unsigned char *d = nullptr;
			int n = i2d_X509(sk_X509_value(chain, i), &d);
			s.chain.emplace_back(reinterpret_cast<char *>(d), size_t(n));
			OPENSSL_free(d);
		}
		SSL_write(ssl, request.data(), int(request.size()));
		char buf[4096];
		int n;
		while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
			s.answer.append(buf, size_t(n));
	}
	SSL_free(ssl);
	if (fd >= 0)
		close(fd);
	ERR_clear_error();
	return s;
}

Session tlsSession(int port, int version, const std::string &request, const std::string &root = der("root"),
    const std::string &host = "server.example.test")
{
	SSL_CTX *ctx = clientContext(version, root);
	Session s = sessionOn(ctx, connectTo(port), request, host);
	SSL_CTX_free(ctx);
	return s;
}

std::string answerFor(const std::string &subject, bool body = true)
{
	std::string text = "zelemu serves the certificate of " + subject + "\n";
	return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
	    "\r\nConnection: close\r\n\r\n" + (body ? text : "");
}

const std::string kGet = "GET / HTTP/1.1\r\nHost: server.example.test\r\n\r\n";

void putItems(const TempDir &dir, const std::vector<std::pair<std::string, std::string>> &items)
{
	for (const auto &it : items)
		writeFile(dir / it.first, it.second);
}

TEST(Serve, AVerifyingClientAcceptsTheChainOverTls12And13)
{
	struct {
		const char *what;
		std::vector<std::pair<std::string, std::string>> items;
		std::string leaf, subject;
	} rows[] = {
	    // Older items of both kinds before: the newest of each is served.
	    {"RSA",
	        {{"0001-17.bin", packedKey("other.key")}, {"0002-16.bin", ecChain()},
	            {"0003-16.bin", chain3()}, {"0004-17.bin", packedKey("server.key")}},
	        der("server"), "O=Example, CN=server.example.test"},
	    {"EC", {{"0001-17.bin", packedKey("server-ec.key")}, {"0002-16.bin", ecChain()}},
	        der("server-ec"), "O=Example, CN=ec.example.test"},
	};
	eachRow(rows, [&](const auto &row) {
		TempDir spool;
		putItems(spool, row.items);
		Server srv;
		ASSERT_NO_FATAL_FAILURE(srv.start({"--count", "2", spool.path()}));
		for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
			Session s = tlsSession(srv.port, version, kGet);
			ASSERT_TRUE(s.handshake) << version;
			EXPECT_EQ(s.verify, X509_V_OK);
			EXPECT_EQ(s.version, version);
			EXPECT_EQ(s.chain, (std::vector<std::string>{row.leaf, der("int"), der("root")}));
			EXPECT_EQ(s.answer, answerFor(row.subject)) << escaped(s.answer);
		}
		// The second connection was the last one asked for.
		RunResult r = srv.finish();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "listening on 127.0.0.1:" + std::to_string(srv.port) + "\n");
	});
}

// The certificates of a chain blob, host byte order, as DER strings.
std::vector<std::string> blobCerts(const std::string &blob)
{
	uint32_t n = 0;
	memcpy(&n, blob.data(), 4);
	std::vector<std::string> certs;
	size_t at = 4 + 4 * size_t(n);
	for (uint32_t i = 0; i < n; i++) {
		uint32_t len = 0;
		memcpy(&len, blob.data() + 4 + 4 * i, 4);
		certs.push_back(blob.substr(at, len));
		at += len;
	}
	return certs;
}

std::string pemToDer(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "r");
	X509 *x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
	if (f)
		fclose(f);
	unsigned char *d = nullptr;
	int n = x ? i2d_X509(x, &d) : 0;
	std::string out(reinterpret_cast<char *>(d), size_t(n > 0 ? n : 0));
	OPENSSL_free(d);
	X509_free(x);
	return out;
}

// The whole path: kvadm imports the server's key, privpush and chainpush
// hand it and its chain to the emulated driver, and a verifying client
// accepts the handshake that serve makes with exactly those two items.
TEST(Serve, AnswersWithWhatTheTwoLoadersHandedOver)
{
	using namespace chaintest;
	const std::string pw = "serve-pass-1";
	for (const std::string alg : {"rsa", "ec"}) {
		SCOPED_TRACE(alg);
		Fixtures &fx = Fixtures::get();
		std::string db = fx.internalDb(alg, Cas::All);
		KeyStore store;
		store.ok({"realm-add", "--default", kRealm});
		store.ok({"user-add", "--password-stdin", kRealm, "U"}, pw + "\n");
		store.ok({"key-import", "--password-stdin", "--label", "server", kRealm, "U", fx.certs(alg) + "/server.key"},
		    pw + "\n");
		TempDir out;
		const std::string spool = out / "spool";
		RunOptions keyOpt;
		keyOpt.env = store.env();
		keyOpt.newSession = true;
		RunResult r = run({binPath("zelemu"), "-q", "--spool", spool, "--", binPath("privpush"), "-R", kRealm, "-U",
		                      "U", "-P", pw},
		    keyOpt);
		ASSERT_EQ(r.status, 0) << r.err;
		r = run({binPath("zelemu"), "-q", "--spool", spool, "--", "/usr/bin/env", kChainpushAsan, binPath("chainpush"),
		            "-R", kRealm, "-U", "U"},
		    Fixtures::nssOptions(db));
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_TRUE(fileExists(spool + "/0001-17.bin") && fileExists(spool + "/0002-16.bin"));

		Server srv;
		ASSERT_NO_FATAL_FAILURE(srv.start({"--count", "1", spool}));
		Session s = tlsSession(srv.port, TLS1_3_VERSION, kGet, pemToDer(fx.certs(alg) + "/root.pem"),
		    "server-" + alg + ".example.test");
		ASSERT_TRUE(s.handshake);
		EXPECT_EQ(s.verify, X509_V_OK);
		EXPECT_EQ(s.chain, blobCerts(readFile(spool + "/0002-16.bin")));
		EXPECT_EQ(s.answer, answerFor("O=Example, CN=server-" + alg + ".example.test"));
		EXPECT_EQ(srv.finish().status, 0);
	}
}

TEST(Serve, OpensslSClientVerifiesTheHandshake)
{
	TempDir spool;
	putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
	std::string root = der("root");
	const unsigned char *p = reinterpret_cast<const unsigned char *>(root.data());
	X509 *ca = d2i_X509(nullptr, &p, long(root.size()));
	FILE *f = fopen((spool / "root.pem").c_str(), "w");
	PEM_write_X509(f, ca);
	fclose(f);
	X509_free(ca);
	Server srv;
	ASSERT_NO_FATAL_FAILURE(srv.start({"--count", "1", spool.path()}));
	RunOptions opt;
	opt.input = "GET / HTTP/1.0\r\n\r\n";
	RunResult c = run({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(srv.port),
	                      "-verify_return_error", "-CAfile", spool / "root.pem", "-verify_hostname",
	                      "server.example.test", "-ign_eof"},
	    opt);
	EXPECT_EQ(c.status, 0) << c.err;
	EXPECT_NE(c.out.find("Verify return code: 0 (ok)\n"), std::string::npos) << c.out;
	EXPECT_NE(c.out.find(answerFor("O=Example, CN=server.example.test")), std::string::npos) << c.out;
	EXPECT_EQ(srv.finish().status, 0);
}

// One poll loop serves every connection: a client that connects and says
// nothing, or one that stops after the handshake, holds up no other.
TEST(Serve, ASilentClientDoesNotStallTheOthers)
{
	TempDir spool;
	putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
	Server srv;
	ASSERT_NO_FATAL_FAILURE(srv.start({"--count", "2", spool.path()}));
	int silent = connectTo(srv.port);
	ASSERT_GE(silent, 0);
	int partial = connectTo(srv.port);
	ASSERT_GE(partial, 0);
	ASSERT_EQ(write(partial, "\x16\x03\x01\x02\x00\x01", 6), 6); // a ClientHello cut short
	for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
		Session s = tlsSession(srv.port, version, kGet);
		EXPECT_TRUE(s.handshake);
		EXPECT_EQ(s.answer, answerFor("O=Example, CN=server.example.test"));
	}
	close(silent);
	close(partial);
	RunResult r = srv.finish();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

TEST(Serve, AnswersHttpAndEndsOtherData)
{
	TempDir spool;
	putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
	const std::string subject = "O=Example, CN=server.example.test";
	struct {
		std::string request, answer;
	} rows[] = {
	    {kGet, answerFor(subject)},
	    {"GET /x HTTP/1.0\n\n", answerFor(subject)},
	    {"HEAD / HTTP/1.1\r\n\r\n", answerFor(subject, false)},
	    {"hello\r\n", ""},
	    {"GET / SMTP/1.0\r\n\r\n", ""},
	    {std::string("\0\1\2", 3), ""},
	    {std::string(9000, 'G'), ""}, // a request line without end
	};
	Server srv;
	ASSERT_NO_FATAL_FAILURE(srv.start({"--count", std::to_string(std::size(rows)), spool.path()}));
	for (const auto &row : rows) {
		SCOPED_TRACE(escaped(row.request.substr(0, 40)));
		Session s = tlsSession(srv.port, TLS1_3_VERSION, row.request);
		EXPECT_TRUE(s.handshake);
		EXPECT_EQ(s.answer, row.answer);
	}
	EXPECT_EQ(srv.finish().status, 0);
}

// While it serves, the private parts of its key live in OpenSSL's secure
// heap, whose pages no core file holds, a pipe handler's included. serve
// is not dumpable: only root reads its mappings.
TEST(Serve, HoldsItsKeyInMemoryLeftOutOfCoreFiles)
{
	const struct {
		const char *what;
		std::string chain, key;
	} rows[] = {
	    {"RSA", chain3(), packedKey("server.key")},
	    {"EC", ecChain(), packedKey("server-ec.key")},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		TempDir spool;
		putItems(spool, {{"0001-16.bin", row.chain}, {"0002-17.bin", row.key}});
		Server srv;
		ASSERT_NO_FATAL_FAILURE(srv.start({spool.path()}));
		std::string flags;
		bool readable = secureArenaFlags(srv.pid(), 64 * 1024, &flags);
		srv.signal(SIGTERM);
		EXPECT_EQ(srv.finish().status, 0);
		if (!readable) {
			printf("skipped: serve's mappings are root's to read\n");
			return;
		}
		EXPECT_NE(flags.find(" dd "), std::string::npos) << "VmFlags:" << flags;
	}
}

TEST(Serve, WithoutCountRunsUntilSigintOrSigterm)
{
	TempDir spool;
	putItems(spool, {{"0001-16.bin", ecChain()}, {"0002-17.bin", packedKey("server-ec.key")}});
	for (int sig : {SIGINT, SIGTERM}) {
		SCOPED_TRACE(sig);
		Server srv;
		ASSERT_NO_FATAL_FAILURE(srv.start({spool.path()}));
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(tlsSession(srv.port, TLS1_3_VERSION, kGet).answer,
			    answerFor("O=Example, CN=ec.example.test"));
		int idle = connectTo(srv.port); // still open when the signal comes
		srv.signal(sig);
		RunResult r = srv.finish();
		close(idle);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
	}
}

// TLS 1.2 only with ephemeral key exchange and AEAD ciphers: a client that
// offers nothing else gets no handshake, and the server goes on serving.
TEST(Serve, Tls12OffersOnlyEcdheWithAeadCiphers)
{
	struct {
		const char *ciphers;
		bool ec;   // the EC key and chain, else the RSA ones
		bool takes;
	} rows[] = {
	    {"AES128-GCM-SHA256:AES256-GCM-SHA384", false, false}, // static RSA key exchange
	    {"AES128-SHA:AES256-SHA256", false, false},            // static RSA, CBC
	    {"ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384", false, false}, // ECDHE, but CBC
	    {"ECDHE-ECDSA-AES128-SHA256", true, false},
	    {"ECDHE-RSA-AES128-GCM-SHA256", false, true},
	    {"ECDHE-RSA-AES256-GCM-SHA384", false, true},
	    {"ECDHE-RSA-CHACHA20-POLY1305", false, true},
	    {"ECDHE-ECDSA-AES128-GCM-SHA256", true, true},
	    {"ECDHE-ECDSA-CHACHA20-POLY1305", true, true},
	};
	for (bool ec : {false, true}) {
		TempDir spool;
		if (ec)
			putItems(spool, {{"0001-16.bin", ecChain()}, {"0002-17.bin", packedKey("server-ec.key")}});
		else
			putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
		Server srv;
		ASSERT_NO_FATAL_FAILURE(srv.start({spool.path()}));
		for (const auto &row : rows) {
			if (row.ec != ec)
				continue;
			SCOPED_TRACE(row.ciphers);
			SSL_CTX *ctx = clientContext(TLS1_2_VERSION);
			ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, row.ciphers), 1);
			Session s = sessionOn(ctx, connectTo(srv.port), kGet);
			SSL_CTX_free(ctx);
			EXPECT_EQ(s.handshake, row.takes);
			EXPECT_EQ(s.answer.empty(), !row.takes);
		}
		// TLS 1.3 as before, after every refusal.
		EXPECT_TRUE(tlsSession(srv.port, TLS1_3_VERSION, kGet).handshake);
		srv.signal(SIGTERM);
		RunResult r = srv.finish();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
	}
}

// --count N ends the server after N completed handshakes: connections that
// never complete one, whatever they send, do not use it up.
TEST(Serve, CountsOnlyCompletedHandshakes)
{
	TempDir spool;
	putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
	auto staticRsaOnly = [](int fd) {
		SSL_CTX *ctx = clientContext(TLS1_2_VERSION);
		SSL_CTX_set_cipher_list(ctx, "AES128-GCM-SHA256");
		sessionOn(ctx, fd, kGet); // closes FD
		SSL_CTX_free(ctx);
		return -1;
	};
	struct {
		const char *what;
		std::function<int(int)> open; // the descriptor left open, or -1
	} rows[] = {
	    {"silent", [](int fd) { return fd; }},
	    {"closed at once", [](int fd) { close(fd); return -1; }},
	    {"a ClientHello cut short", [](int fd) {
		     EXPECT_EQ(write(fd, "\x16\x03\x01\x02\x00\x01", 6), 6);
		     return fd;
	     }},
	    {"not TLS", [](int fd) {
		     EXPECT_EQ(write(fd, "GET / HTTP/1.0\r\n\r\n", 18), 18);
		     return fd;
	     }},
	    {"a handshake that fails", staticRsaOnly},
	};
	eachRow(rows, [&](const auto &row) {
		Server srv;
		ASSERT_NO_FATAL_FAILURE(srv.start({"--count", "2", spool.path()}));
		std::vector<int> held;
		for (int i = 0; i < 3; i++) {
			int fd = connectTo(srv.port);
			ASSERT_GE(fd, 0);
			if ((fd = row.open(fd)) >= 0)
				held.push_back(fd);
		}
		for (int version : {TLS1_2_VERSION, TLS1_3_VERSION})
			EXPECT_EQ(tlsSession(srv.port, version, kGet).answer, answerFor("O=Example, CN=server.example.test"));
		// The second handshake was the last: the server ends, and with it
		// the connections it still held.
		RunResult r = srv.finish();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		for (int fd : held) {
			char c;
			EXPECT_LE(read(fd, &c, 1), 0);
			close(fd);
		}
	});
}

// The descriptors of FDS that the server has closed, waiting a bounded
// while for WANT of them.
size_t closedByServer(const std::vector<int> &fds, size_t want)
{
	size_t closed = 0;
	for (int round = 0; round < 50; round++) {
		std::vector<pollfd> p;
		for (int fd : fds)
			p.push_back({fd, POLLIN, 0});
		poll(p.data(), p.size(), 0);
		closed = size_t(std::count_if(p.begin(), p.end(), [](const pollfd &x) { return x.revents != 0; }));
		if (closed >= want)
			break;
		usleep(20000);
	}
	return closed;
}

// One peer address holds at most a quarter of the 64 slots: one that
// opens every slot and stays silent still leaves room for another, and
// what it opens beyond its share is closed at once.
TEST(Serve, OnePeerAddressTakesAtMostAFairShareOfTheSlots)
{
	// The server closes the connections beyond the share before reading
	// them: a ClientHello written to one is a broken pipe, not a signal.
	signal(SIGPIPE, SIG_IGN);
	TempDir spool;
	putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
	Server srv;
	ASSERT_NO_FATAL_FAILURE(srv.start({spool.path()}));
	std::vector<int> hog;
	for (int i = 0; i < 64; i++) {
		int fd = connectTo(srv.port, "127.0.0.1");
		ASSERT_GE(fd, 0);
		hog.push_back(fd);
	}
	// Served while the first address holds every slot it may.
	Session s = tlsSession(srv.port, TLS1_3_VERSION, kGet);
	EXPECT_FALSE(s.handshake);
	SSL_CTX *ctx = clientContext(TLS1_3_VERSION);
	s = sessionOn(ctx, connectTo(srv.port, "127.0.0.2"), kGet);
	SSL_CTX_free(ctx);
	EXPECT_EQ(s.answer, answerFor("O=Example, CN=server.example.test"));
	EXPECT_EQ(closedByServer(hog, 48), 48u);
	// The first sixteen hold their slots; the server has closed the rest.
	for (size_t i = 0; i < hog.size(); i++) {
		pollfd p = {hog[i], POLLIN, 0};
		EXPECT_EQ(poll(&p, 1, 0), i < 16 ? 0 : 1) << i;
	}
	for (int fd : hog)
		close(fd);
	srv.signal(SIGTERM);
	RunResult r = srv.finish();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
}

TEST(Serve, RefusesToStartWithoutCredentialsThatBelongTogether)
{
	nvlist_t *flipped = keyList("server.key");
	uint8_t *d = nullptr;
	uint_t n = 0;
	nvlist_lookup_uint8_array(flipped, "private_exponent", &d, &n);
	d[100] ^= 1;
	const std::string inconsistent = pack(flipped);
	nvlist_free(flipped);
	struct {
		const char *what;
		std::vector<std::pair<std::string, std::string>> items;
		std::string msg; // after "zelemu: DIR"
	} rows[] = {
	    {"empty spool", {}, ": no private key to serve"},
	    {"key without chain", {{"0001-17.bin", packedKey("server.key")}}, ": no certificate chain to serve"},
	    {"chain without key", {{"0001-16.bin", chain3()}}, ": no private key to serve"},
	    {"another key", {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("other.key")}},
	        ": key 0002-17.bin does not belong to the first certificate of 0001-16.bin"},
	    {"an older key matches, the newest does not",
	        {{"0001-17.bin", packedKey("server-ec.key")}, {"0002-16.bin", ecChain()},
	            {"0003-17.bin", packedKey("server.key")}},
	        ": key 0003-17.bin does not belong to the first certificate of 0002-16.bin"},
	    {"private half not of the public half", {{"0001-16.bin", chain3()}, {"0002-17.bin", inconsistent}},
	        ": key 0002-17.bin does not belong to the first certificate of 0001-16.bin (the key's private "
	        "part does not match its public part)"},
	    {"a damaged chain", {{"0001-16.bin", chain3() + "x"}, {"0002-17.bin", packedKey("server.key")}},
	        "/0001-16.bin: not an item the driver takes"},
	};
	eachRow(rows, [&](const auto &row) {
		TempDir spool;
		putItems(spool, row.items);
		RunResult r = run({binPath("zelemu"), "serve", "--listen", "127.0.0.1:0", spool.path()});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "zelemu: " + spool.path() + row.msg + "\n");
		EXPECT_EQ(r.status, 1);
	});
	TempDir none;
	RunResult r = run({binPath("zelemu"), "serve", none / "missing"});
	EXPECT_EQ(r.err, "zelemu: " + none / "missing" + ": No such file or directory\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Serve, RefusesBadOptionsAndAddresses)
{
	TempDir spool;
	putItems(spool, {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server.key")}});
	const std::string v4 = "not an IPv4 address, or an IPv6 address in brackets";
	const std::string port = "not a port from 0 to 65535";
	struct {
		std::string value, why;
	} rows[] = {
	    {"localhost:8443", v4},
	    {"127.0.0.1", "not ADDR:PORT"},
	    {"127.1:8443", v4},
	    {"127.0.0.01:8443", v4},
	    {":8443", v4},
	    {"[::1]8443", "not ADDR:PORT"},
	    {"[127.0.0.1]:8443", "not an IPv6 address in brackets"},
	    {"::1:8443", v4},
	    {"127.0.0.1:65536", port},
	    {"127.0.0.1:", port},
	    {"127.0.0.1:+80", port},
	    {"127.0.0.1: 80", port},
	    {"127.0.0.1:123456", port},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.value);
		RunResult r = run({binPath("zelemu"), "serve", "--listen", row.value, spool.path()});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "zelemu: --listen " + row.value + ": " + row.why + "\n");
		EXPECT_EQ(r.status, 1);
	}

	const std::string usage = kUsage;
	struct {
		std::vector<std::string> args;
		std::string err;
	} bad[] = {
	    {{"--count", "0", spool.path()}, "zelemu: --count 0: not a number of connections from 1 to 9223372036854775807\n"},
	    {{"--count", "-1", spool.path()}, "zelemu: --count -1: not a number of connections from 1 to 9223372036854775807\n"},
	    {{"--bogus", spool.path()}, "zelemu: unrecognized option '--bogus'\n" + usage},
	    {{"--listen"}, "zelemu: option '--listen' requires an argument\n" + usage},
	    {{}, usage},
	    {{spool.path(), spool.path()}, usage},
	};
	for (const auto &row : bad) {
		std::vector<std::string> argv = {binPath("zelemu"), "serve"};
		argv.insert(argv.end(), row.args.begin(), row.args.end());
		RunResult r = run(argv);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, 1);
	}

	// A port in use.
	int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
	ASSERT_EQ(listen(busy, 1), 0);
	socklen_t len = sizeof a;
	getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len);
	std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
	RunResult r = run({binPath("zelemu"), "serve", "--listen", addr, spool.path()});
	close(busy);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "zelemu: " + addr + ": Address already in use\n");
	EXPECT_EQ(r.status, 1);
}

} // namespace
