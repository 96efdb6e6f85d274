/*
 * The address "zelemu serve" listens on, written ADDR:PORT: an IPv4
 * address in dotted decimal or an IPv6 address in brackets, and a decimal
 * port from 0 to 65535 (0: the kernel picks a free one). Only numbers:
 * no host names, so nothing is looked up.
 */
#ifndef ZELEMU_LISTENADDR_H
#define ZELEMU_LISTENADDR_H

#include <sys/socket.h>

#include <string>

struct zelListenAddr {
	sockaddr_storage sa;
	socklen_t len;
};

/* 0, or -1 with *why saying what is wrong with TEXT. */
int parseListenAddr(const char *text, zelListenAddr *out, const char **why);

/* ADDR:PORT as parseListenAddr() reads it. */
std::string formatListenAddr(const sockaddr *sa);

#endif
