#include "tlsconn.h"

#include <poll.h>
#include <unistd.h>

#include <openssl/err.h>

namespace {

/* Longer than any request a browser or a TLS client sends for "/". */
const size_t maxHead = 8192;

bool isTokenChar(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool isTargetChar(char ch) { return ch > ' ' && ch < 0x7f; }

/* "METHOD SP TARGET SP HTTP/1.x", the line end already cut off. */
bool isRequestLine(const std::string &line, std::string *method)
{
	size_t i = 0;
	while (i < line.size() && isTokenChar(line[i]))
		i++;
	if (i == 0 || i >= line.size() || line[i] != ' ')
		return false;
	size_t target = ++i;
	while (i < line.size() && isTargetChar(line[i]))
		i++;
	if (i == target || i >= line.size() || line[i] != ' ')
		return false;
	std::string version = line.substr(i + 1);
	if (version != "HTTP/1.0" && version != "HTTP/1.1")
		return false;
	*method = line.substr(0, target - 1);
	return true;
}

std::string answer(const std::string &method, const std::string &text)
{
	std::string head = "HTTP/1.1 200 OK\r\n"
	                   "Content-Type: text/plain\r\n"
	                   "Content-Length: " +
	    std::to_string(text.size()) +
	    "\r\n"
	    "Connection: close\r\n"
	    "\r\n";
	return method == "HEAD" ? head : head + text;
}

} // namespace

int httpRequestHead(const std::string &in, std::string *method)
{
	size_t eol = in.find('\n');
	if (eol == std::string::npos) {
		/* Refuse early what cannot start a request line. */
		if (!in.empty() && !isTokenChar(in[0]))
			return -1;
		return in.size() < maxHead ? 0 : -1;
	}
	std::string line = in.substr(0, eol);
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	if (!isRequestLine(line, method))
		return -1;
	size_t end = in.find("\n\r\n");
	size_t bare = in.find("\n\n");
	if (end != std::string::npos || bare != std::string::npos)
		return 1;
	return in.size() < maxHead ? 0 : -1;
}

void advanceConn(zelConn *c, const std::string &text)
{
	for (;;) {
		ERR_clear_error(); /* SSL_get_error() reads the queue */
		int r = 0;
		switch (c->stage) {
		case zelStage::Handshake:
			r = SSL_accept(c->ssl);
			if (r == 1) {
				c->handshaken = true;
				c->stage = zelStage::Request;
				continue;
			}
			break;
		case zelStage::Request: {
			char buf[4096];
			r = SSL_read(c->ssl, buf, sizeof buf);
			if (r > 0) {
				c->in.append(buf, size_t(r));
				std::string method;
				int head = httpRequestHead(c->in, &method);
				if (head > 0) {
					c->out = answer(method, text);
					c->stage = zelStage::Answer;
				} else if (head < 0) {
					c->stage = zelStage::Shutdown; /* not HTTP: no answer */
				}
				continue;
			}
			break;
		}
		case zelStage::Answer:
			/* Retried with the same buffer until it is all written. */
			r = SSL_write(c->ssl, c->out.data(), int(c->out.size()));
			if (r > 0) {
				c->stage = zelStage::Shutdown;
				continue;
			}
			break;
		case zelStage::Shutdown:
			/* Our close_notify; the peer's is not waited for. */
			r = SSL_shutdown(c->ssl);
			if (r >= 0) {
				c->stage = zelStage::Done;
				return;
			}
			break;
		case zelStage::Done:
			return;
		}
		int err = SSL_get_error(c->ssl, r);
		if (err == SSL_ERROR_WANT_READ) {
			c->wants = POLLIN;
			return;
		}
		if (err == SSL_ERROR_WANT_WRITE) {
			c->wants = POLLOUT;
			return;
		}
		/* The peer closed, or a TLS or socket failure: nothing more to
		 * say to it, and no close_notify after a fatal error. */
		c->stage = zelStage::Done;
		ERR_clear_error();
		return;
	}
}

void closeConn(zelConn *c)
{
	SSL_free(c->ssl);
	c->ssl = nullptr;
	if (c->fd >= 0)
		close(c->fd);
	c->fd = -1;
	c->stage = zelStage::Done;
}
