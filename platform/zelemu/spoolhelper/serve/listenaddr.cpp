#include "listenaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <strtonum.h>

namespace {

/* 1 to 5 decimal digits, no sign and no spaces, at most 65535. */
int parsePort(const char *s, unsigned short *port)
{
	size_t n = strlen(s);
	if (n < 1 || n > 5 || strspn(s, "0123456789") != n)
		return -1;
	const char *errstr;
	long long v = strtonum(s, 0, 65535, &errstr);
	if (errstr)
		return -1;
	*port = static_cast<unsigned short>(v);
	return 0;
}

} // namespace

int parseListenAddr(const char *text, zelListenAddr *out, const char **why)
{
	std::string host;
	const char *port;
	bool v6 = text[0] == '[';
	if (v6) {
		const char *close = strchr(text, ']');
		if (close == nullptr || close[1] != ':') {
			*why = "not ADDR:PORT";
			return -1;
		}
		host.assign(text + 1, size_t(close - text - 1));
		port = close + 2;
	} else {
		const char *colon = strrchr(text, ':');
		if (colon == nullptr) {
			*why = "not ADDR:PORT";
			return -1;
		}
		host.assign(text, size_t(colon - text));
		port = colon + 1;
	}
	memset(out, 0, sizeof *out);
	unsigned short p;
	if (parsePort(port, &p) != 0) {
		*why = "not a port from 0 to 65535";
		return -1;
	}
	if (v6) {
		sockaddr_in6 *a = reinterpret_cast<sockaddr_in6 *>(&out->sa);
		if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) {
			*why = "not an IPv6 address in brackets";
			return -1;
		}
		a->sin6_family = AF_INET6;
		a->sin6_port = htons(p);
		out->len = sizeof *a;
	} else {
		sockaddr_in *a = reinterpret_cast<sockaddr_in *>(&out->sa);
		if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) {
			*why = "not an IPv4 address, or an IPv6 address in brackets";
			return -1;
		}
		a->sin_family = AF_INET;
		a->sin_port = htons(p);
		out->len = sizeof *a;
	}
	return 0;
}

std::string formatListenAddr(const sockaddr *sa)
{
	char host[INET6_ADDRSTRLEN] = "";
	unsigned port = 0;
	if (sa->sa_family == AF_INET6) {
		const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(sa);
		inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
		port = ntohs(a->sin6_port);
		return "[" + std::string(host) + "]:" + std::to_string(port);
	}
	const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(sa);
	inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
	port = ntohs(a->sin_port);
	return std::string(host) + ":" + std::to_string(port);
}
