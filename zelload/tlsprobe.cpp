#include "tlsprobe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include <boundedfile.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

/* A bound on a server that stops answering, not a measure of anything. */
constexpr int kSocketTimeoutSec = 10;

/* What OpenSSL said last, or FALLBACK. */
const char *sslReason(const char *fallback)
{
	unsigned long e = ERR_peek_last_error();
	const char *r = e ? ERR_reason_error_string(e) : nullptr;
	return r ? r : fallback;
}

/*
 * Verification that trusts the last certificate the server sent, and
 * nothing else: a chain that stops short of its root ends in a
 * certificate that does not sign itself, and no chain is built to it.
 */
int trustLastReceived(X509_STORE_CTX *ctx, void *arg)
{
	STACK_OF(X509) *anchors = static_cast<STACK_OF(X509) *>(arg);
	STACK_OF(X509) *received = X509_STORE_CTX_get0_untrusted(ctx);
	int n = received ? sk_X509_num(received) : 0;
	if (n == 0) {
		X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
		return 0;
	}
	// Emptied first, so the stack holds one anchor however often this runs.
	while (sk_X509_num(anchors) > 0)
		X509_free(sk_X509_pop(anchors));
	X509 *last = sk_X509_value(received, n - 1);
	// The stack needs a reference of its own, since probeTls frees each element with X509_free.
	// With three certificates received, the anchor is index 2.
	if (!X509_up_ref(last) || !sk_X509_push(anchors, last)) {
		X509_STORE_CTX_set_error(ctx, X509_V_ERR_OUT_OF_MEM);
		return 0;
	}
	// The context only borrows the stack; probeTls keeps it until the handshake is over.
	X509_STORE_CTX_set0_trusted_stack(ctx, anchors);
	return X509_verify_cert(ctx);
}

/* What a CA file may hold at most: a bound on a file named from outside. */
constexpr size_t kMaxCaFile = 4 << 20;

/* The certificates and CRLs of a PEM text added to STORE: how many, or
 * -1 when the text cannot be read. */
int loadCertificates(X509_STORE *store, const std::string &text)
{
	BIO *bio = BIO_new_mem_buf(text.data(), int(text.size()));
	STACK_OF(X509_INFO) *infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
	BIO_free(bio);
	if (!infos)
		return -1;
	int n = 0;
	for (int i = 0; i < sk_X509_INFO_num(infos); i++) {
		X509_INFO *info = sk_X509_INFO_value(infos, i);
		if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
			n++;
		if (info->crl)
			X509_STORE_add_crl(store, info->crl);
	}
	sk_X509_INFO_pop_free(infos, X509_INFO_free);
	return n;
}

int connectLoopback(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	timeval tv = {kSocketTimeoutSec, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = htons(uint16_t(port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
		// close may change errno, which the caller turns into the reason.
		int e = errno;
		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

} // namespace

int checkTrust(zlTrust *t, std::string *why)
{
	if (!t->caFile)
		return 0;
	std::vector<unsigned char> bytes;
	boundedFault fault;
	int rc = readBoundedFile(AT_FDCWD, t->caFile, 0, kMaxCaFile, &bytes, &fault);
	if (rc == BOUNDED_NOT_REGULAR)
		*why = fileKindOf(fault.mode);
	else if (rc == BOUNDED_TOO_LARGE)
		*why = "larger than 4 MiB";
	else if (rc == BOUNDED_CHANGED)
		*why = "it changed while it was read";
	else if (rc != 0)
		*why = strerror(fault.err);
	if (rc != 0)
		return -1;
	t->caText.assign(bytes.begin(), bytes.end());
	X509_STORE *store = X509_STORE_new();
	int n = store ? loadCertificates(store, t->caText) : -1;
	if (n <= 0)
		*why = sslReason("no certificate in it");
	X509_STORE_free(store);
	ERR_clear_error();
	return n > 0 ? 0 : -1;
}

int probeTls(int port, const zlTrust *t, const char **why)
{
	*why = nullptr;
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	STACK_OF(X509) *anchors = sk_X509_new_null();
	SSL *ssl = nullptr;
	int fd = -1;
	if (!ctx || !anchors || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) {
		*why = sslReason("cannot set up the client");
		goto out;
	}
	SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
	if (t->caFile) {
		if (loadCertificates(SSL_CTX_get_cert_store(ctx), t->caText) <= 0) {
			*why = sslReason("cannot load the CA file");
			goto out;
		}
	} else {
		SSL_CTX_set_cert_verify_callback(ctx, trustLastReceived, anchors);
	}
	ssl = SSL_new(ctx);
	if (!ssl || (t->host && (!SSL_set1_host(ssl, t->host) || !SSL_set_tlsext_host_name(ssl, t->host)))) {
		*why = sslReason("cannot set up the client");
		goto out;
	}
	fd = connectLoopback(port);
	if (fd < 0) {
		*why = strerror(errno);
		goto out;
	}
	SSL_set_fd(ssl, fd);
	if (SSL_connect(ssl) != 1) {
		long v = SSL_get_verify_result(ssl);
		*why = v != X509_V_OK ? X509_verify_cert_error_string(v) : sslReason("the handshake failed");
		goto out;
	}
	SSL_shutdown(ssl);
out:
	SSL_free(ssl);
	SSL_CTX_free(ctx);
	sk_X509_pop_free(anchors, X509_free);
	if (fd >= 0)
		close(fd);
	ERR_clear_error();
	return *why ? -1 : 0;
}
