#include "serve.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <keyconv.h>
#include <strtonum.h>

#include <algorithm>
#include <string>
#include <vector>

#include "credentials.h"
#include "diag.h"
#include "listenaddr.h"
#include "tlsconn.h"
#include "usage.h"

namespace {

const int failStatus = ZELEMU_EXIT_NO;
const char *const defaultListen = "127.0.0.1:8443";
/* Handshake, request and answer together; a client that takes longer is
 * cut off, so a silent or slow one holds a slot for this long at most. */
const long long connectionMs = 10000;
/* Connections served at once; more wait in the listen queue. */
const size_t maxConns = 64;
/* The slots one peer address may hold, so that one host that opens
 * connections and stays silent cannot lock every other out. */
const size_t maxConnsPerPeer = maxConns / 4;
/* TLS 1.2: ephemeral key exchange only, so that a stolen key does not
 * open recorded sessions, and AEAD ciphers only. TLS 1.3 has nothing
 * else. */
const char *const tls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20";
/* After the process or system ran out of descriptors, before trying again. */
const long long acceptPauseMs = 100;

/* Before anything secret is read, or after it is gone. */
[[noreturn]] void fail(const std::string &line)
{
	failExit(failStatus, "%s", line.c_str());
}

long long nowMs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string subjectLine(X509 *cert)
{
	/* One line, control and non-ASCII bytes escaped: safe in an answer. */
	BIO *b = BIO_new(BIO_s_mem());
	std::string s;
	if (b && X509_NAME_print_ex(b, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ) >= 0) {
		char *p = nullptr;
		long n = BIO_get_mem_data(b, &p);
		s.assign(p, size_t(n));
	}
	BIO_free(b);
	return s;
}

std::string opensslReason()
{
	const char *r = ERR_reason_error_string(ERR_peek_last_error());
	ERR_clear_error();
	return r ? r : "unknown error";
}

/* The context, or null with *msg saying why. */
SSL_CTX *tlsContext(const char *dir, const zelCredentials &cred, std::string *msg)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
	bool ok = ctx != nullptr;
	if (ok) {
		SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
		SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
		ok = SSL_CTX_set_cipher_list(ctx, tls12Ciphers) == 1;
		/* Exactly the chain received, nothing looked up or added. */
		SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
		/* One request per connection: nothing to resume. */
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
		SSL_CTX_set_num_tickets(ctx, 0);
	}
	ok = ok && SSL_CTX_use_certificate(ctx, cred.chain[0]) == 1;
	for (size_t i = 1; ok && i < cred.chain.size(); i++)
		ok = SSL_CTX_add1_chain_cert(ctx, cred.chain[i]) == 1;
	ok = ok && SSL_CTX_use_PrivateKey(ctx, cred.key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
	if (!ok) {
		*msg = std::string(dir) + ": cannot serve with " + cred.keyName + " and " + cred.chainName + ": " +
		    opensslReason();
		SSL_CTX_free(ctx);
		return nullptr;
	}
	return ctx;
}

/* The listening socket, or -1 with *msg saying why. */
int listenOn(const zelListenAddr &addr, std::string *bound, std::string *msg)
{
	const sockaddr *sa = reinterpret_cast<const sockaddr *>(&addr.sa);
	int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int on = 1;
	sockaddr_storage ss;
	socklen_t len = sizeof ss;
	if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
	    bind(fd, sa, addr.len) != 0 || listen(fd, 64) != 0 ||
	    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
		*msg = formatListenAddr(sa) + ": " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	*bound = formatListenAddr(reinterpret_cast<sockaddr *>(&ss));
	return fd;
}

/* SIGINT and SIGTERM, read from a descriptor by the poll loop: the
 * descriptor, or -1. */
int stopSignals()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	/* Ignored ones would be dropped even when blocked. */
	signal(SIGINT, SIG_DFL);
	signal(SIGTERM, SIG_DFL);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

struct Server {
	int listenFd = -1;
	int sigFd = -1;
	SSL_CTX *ctx = nullptr;
	std::string text;   /* the answer's body */
	long long count = 0; /* handshakes to serve; 0: no limit */
	long long handshakesClosed = 0; /* of connections already closed */
	long long pausedUntil = 0;
	std::vector<zelConn> conns;
};

/* Handshakes completed so far, by open and closed connections. */
long long handshakes(const Server &s)
{
	long long n = s.handshakesClosed;
	for (const zelConn &c : s.conns)
		n += c.handshaken;
	return n;
}

bool countReached(const Server &s) { return s.count > 0 && handshakes(s) >= s.count; }

bool mayAccept(const Server &s, long long now)
{
	return !countReached(s) && s.conns.size() < maxConns && now >= s.pausedUntil;
}

/* The address without the port; an IPv4-mapped IPv6 address as IPv4, and
 * any other IPv6 address by its /64 network, the least a host is given. */
std::string peerOf(const sockaddr_storage &ss)
{
	if (ss.ss_family == AF_INET) {
		const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(&ss);
		return std::string(reinterpret_cast<const char *>(&a->sin_addr), 4);
	}
	if (ss.ss_family == AF_INET6) {
		const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(&ss);
		const char *b = reinterpret_cast<const char *>(&a->sin6_addr);
		if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
			return std::string(b + 12, 4);
		return std::string(b, 8);
	}
	return std::string();
}

size_t slotsHeldBy(const Server &s, const std::string &peer)
{
	return size_t(std::count_if(s.conns.begin(), s.conns.end(), [&](const zelConn &c) { return c.peer == peer; }));
}

void acceptAll(Server *s, long long now)
{
	while (mayAccept(*s, now)) {
		sockaddr_storage ss;
		socklen_t len = sizeof ss;
		int fd = accept4(s->listenFd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0) {
			if (errno == EINTR || errno == ECONNABORTED)
				continue;
			if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
				s->pausedUntil = now + acceptPauseMs;
			return; /* EAGAIN: the queue is empty */
		}
		zelConn c;
		c.fd = fd;
		c.peer = peerOf(ss);
		if (slotsHeldBy(*s, c.peer) >= maxConnsPerPeer) {
			closeConn(&c); /* its fair share is taken: not even a handshake */
			continue;
		}
		c.ssl = SSL_new(s->ctx);
		c.deadlineMs = now + connectionMs;
		if (c.ssl == nullptr || SSL_set_fd(c.ssl, fd) != 1) {
			closeConn(&c);
			ERR_clear_error();
			continue;
		}
		advanceConn(&c, s->text);
		s->conns.push_back(c);
	}
}

/* Closes the connections that are over or out of time, and once the
 * count is reached those still in their handshake. */
void reap(Server *s, long long now)
{
	bool reached = countReached(*s);
	auto over = [&](zelConn &c) {
		if (c.stage != zelStage::Done && now < c.deadlineMs && !(reached && !c.handshaken))
			return false;
		s->handshakesClosed += c.handshaken;
		closeConn(&c);
		return true;
	};
	s->conns.erase(std::remove_if(s->conns.begin(), s->conns.end(), over), s->conns.end());
}

int run(Server *s)
{
	std::vector<pollfd> fds;
	for (;;) {
		long long now = nowMs();
		reap(s, now);
		if (countReached(*s) && s->conns.empty())
			return 0;
		fds.clear();
		fds.push_back({s->sigFd, POLLIN, 0});
		fds.push_back({mayAccept(*s, now) ? s->listenFd : -1, POLLIN, 0});
		long long wake = s->pausedUntil > now ? s->pausedUntil : LLONG_MAX;
		for (const zelConn &c : s->conns) {
			fds.push_back({c.fd, c.wants, 0});
			wake = std::min(wake, c.deadlineMs);
		}
		int timeout = wake == LLONG_MAX ? -1 : int(std::max(0LL, wake - now));
		if (poll(fds.data(), fds.size(), timeout) < 0) {
			if (errno == EINTR)
				continue;
			failSay("poll: %s", strerror(errno));
			return failStatus;
		}
		if (fds[0].revents)
			return 0; /* SIGINT or SIGTERM */
		now = nowMs();
		for (size_t i = 0; i < s->conns.size(); i++)
			if (fds[i + 2].revents)
				advanceConn(&s->conns[i], s->text);
		if (fds[1].revents)
			acceptAll(s, now);
	}
}

} // namespace

int serveMain(int argc, char **argv)
{
	enum { OPT_LISTEN = 256, OPT_COUNT, OPT_HELP };
	static const option longOpts[] = {
	    {"listen", required_argument, nullptr, OPT_LISTEN},
	    {"count", required_argument, nullptr, OPT_COUNT},
	    {"help", no_argument, nullptr, OPT_HELP},
	    {nullptr, 0, nullptr, 0},
	};
	opterr = 0; /* its messages are ours */
	const char *listenText = defaultListen;
	long long count = 0;
	int c;
	optind = 1;
	while ((c = getopt_long(argc, argv, "+:h", longOpts, nullptr)) != -1) {
		switch (c) {
		case OPT_LISTEN:
			listenText = optarg;
			break;
		case OPT_COUNT: {
			const char *errstr;
			count = strtonum(optarg, 1, LLONG_MAX, &errstr);
			if (errstr != nullptr)
				fail(std::string("--count ") + optarg + ": not a number of connections from 1 to " +
				    std::to_string(LLONG_MAX));
			break;
		}
		case 'h':
		case OPT_HELP:
			zelemuServeHelp(stdout);
			return 0;
		default:
			zelemuBadOption(c, argv[optind - 1], failStatus);
		}
	}
	if (argc - optind != 1)
		zelemuUsageExit(failStatus);
	const char *dir = argv[optind];
	zelListenAddr addr;
	const char *why = nullptr;
	if (parseListenAddr(listenText, &addr, &why) != 0)
		fail(std::string("--listen ") + listenText + ": " + why);

	/* Before a key is read: the private parts go to the secure heap. */
	keySecureHeap();
	zelCredentials cred;
	std::string msg;
	if (loadCredentials(dir, &cred, &msg) != 0)
		fail(msg);
	Server s;
	s.count = count;
	s.ctx = tlsContext(dir, cred, &msg);
	s.text = "zelemu serves the certificate of " + subjectLine(cred.chain[0]) + "\n";
	/* The context holds its own references to the key and the chain. */
	freeCredentials(&cred);
	int status = failStatus;
	std::string bound;
	if (s.ctx != nullptr && (s.sigFd = stopSignals()) < 0)
		msg = std::string("signalfd: ") + strerror(errno);
	if (s.sigFd >= 0 && (s.listenFd = listenOn(addr, &bound, &msg)) >= 0) {
		signal(SIGPIPE, SIG_IGN); /* a peer gone mid-write is an error return */
		printf("listening on %s\n", bound.c_str());
		fflush(stdout);
		status = run(&s);
	}
	for (zelConn &conn : s.conns)
		closeConn(&conn);
	if (s.listenFd >= 0)
		close(s.listenFd);
	if (s.sigFd >= 0)
		close(s.sigFd);
	SSL_CTX_free(s.ctx); /* and with it the key, wiped */
	if (s.listenFd < 0)
		failSay("%s", msg.c_str());
	return status;
}
