/*
 * The rehearsal's verifying TLS client (OpenSSL, in this process): one
 * handshake with what zelemu serve presents.
 */
#ifndef ZELLOAD_TLSPROBE_H
#define ZELLOAD_TLSPROBE_H

#include <string>

struct zlTrust {
	const char *caFile; /* null: trust the last certificate of the chain received */
	const char *host;   /* null: no host name check */
	std::string caText; /* the CA file's bytes, read once by checkTrust */
};

/*
 * Reads the CA file, when one is named, before anything runs, and keeps
 * its bytes: a file that is not a regular one (a FIFO or a device is never
 * waited on), is too large or holds no certificate is refused at once.
 * 0, or -1 with *why set.
 */
int checkTrust(zlTrust *t, std::string *why);

/*
 * Connects to 127.0.0.1:PORT and completes a TLS 1.2 or 1.3 handshake
 * whose certificate chain verifies against T. 0, or -1 with *why set to the
 * reason: the verification error as OpenSSL names it, or what failed.
 */
int probeTls(int port, const zlTrust *t, const char **why);

#endif
