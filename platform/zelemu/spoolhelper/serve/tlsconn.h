/*
 * One connection of "zelemu serve": the TLS handshake, then one HTTP
 * request head, then the answer, driven step by step on a non-blocking
 * socket so that one poll loop serves many connections and no client
 * holds up another.
 */
#ifndef ZELEMU_TLSCONN_H
#define ZELEMU_TLSCONN_H

#include <openssl/ssl.h>

#include <string>

enum class zelStage { Handshake, Request, Answer, Shutdown, Done };

struct zelConn {
	int fd = -1;
	SSL *ssl = nullptr;
	long long deadlineMs = 0; /* CLOCK_MONOTONIC */
	zelStage stage = zelStage::Handshake;
	bool handshaken = false; /* the TLS handshake completed */
	std::string peer; /* the peer's address, as serve groups its slots */
	short wants = 0;  /* POLLIN or POLLOUT: what the next step waits for */
	std::string in;   /* the request head so far */
	std::string out;  /* the answer */
};

/* Takes the connection as far as it goes without waiting. Stage Done: the
 * connection is over (answered, refused or failed) and can be closed. */
void advanceConn(zelConn *c, const std::string &text);

/* Frees the TLS state and closes the socket. */
void closeConn(zelConn *c);

/* 1 when IN begins with a whole HTTP/1.0 or 1.1 request head (*method
 * then names its method), 0 when it may still become one, -1 when it
 * cannot. */
int httpRequestHead(const std::string &in, std::string *method);

#endif
