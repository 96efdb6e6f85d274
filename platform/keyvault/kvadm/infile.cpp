#include "infile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>


#include <openssl/crypto.h>

#include <boundedfile.h>

#include "kvstore.h"

fileBytes::~fileBytes()
{
	wipeBytes(&bytes);
}

// The line that says why PATH was refused (readBoundedFile's CODE).
static void sayRefused(int code, const boundedFault &f, const char *path, size_t maxSize, const char *what)
{
	switch (code) {
	case BOUNDED_NOT_REGULAR:
		failSay("%s: %s, not a %s", path, fileKindOf(f.mode), what);
		break;
	case BOUNDED_TOO_LARGE:
		failSay("%s: larger than %zu bytes, not a %s", path, maxSize, what);
		break;
	case BOUNDED_READ_FAILED:
		failSay("%s: cannot read it: %s", path, strerror(f.err));
		break;
	case BOUNDED_CHANGED:
		failSay("%s: changed while it was read", path);
		break;
	default:
		failSay("%s: %s", path, f.err == ENOMEM ? "out of memory" : strerror(f.err));
		break;
	}
}

int readInputFile(const char *path, size_t maxSize, const char *what, fileBytes *fb)
{
	boundedFault f;
	int code = readBoundedFile(AT_FDCWD, path, 0, maxSize, &fb->bytes, &f);
	if (code != 0) {
		sayRefused(code, f, path, maxSize, what);
		return 1;
	}
	fb->p = fb->bytes.data();
	fb->n = fb->bytes.size();
	return 0;
}

// Where eachInputLine() is in its file, across the chunks.
struct lineReader {
	const char *path;
	size_t maxLine;
	int (*take)(std::string &line, int lineno, void *ctx);
	void *ctx;
	std::string *line;
	int lineno = 0;
	bool pending = false;
	int status = 0; // the first non-zero status, TAKE's or a line's
};

// One chunk of the file: whole lines go to TAKE, the rest waits in LINE.
static int takeChunk(const unsigned char *chunk, size_t n, void *arg)
{
	lineReader *r = static_cast<lineReader *>(arg);
	for (size_t at = 0; at < n;) {
		const unsigned char *nl = static_cast<const unsigned char *>(memchr(chunk + at, '\n', n - at));
		size_t len = nl ? (size_t)(nl - (chunk + at)) : n - at;
		if (r->line->size() + len > r->maxLine) {
			failSay("%s:%d: longer than %zu bytes", r->path, r->lineno + 1, r->maxLine);
			return r->status = 1;
		}
		r->line->append(reinterpret_cast<const char *>(chunk + at), len);
		at += len;
		r->pending = true;
		if (nl == nullptr)
			break;
		at++;
		int rc = r->take(*r->line, ++r->lineno, r->ctx);
		OPENSSL_cleanse(&(*r->line)[0], r->line->size());
		r->line->clear();
		r->pending = false;
		if (rc != 0)
			return r->status = rc;
	}
	return 0;
}

int eachInputLine(const char *path, size_t maxSize, size_t maxLine, const char *what,
    int (*take)(std::string &line, int lineno, void *ctx), void *ctx)
{
	// Held, so that the clean-up wipes them on any way out, a death in
	// TAKE included; reserved once, as a line that grew its buffer would
	// leave copies of key material in freed memory.
	heldSecrets &s = held();
	s.inputLine.reserve(maxLine + 1);
	s.inputChunk.resize(64 * 1024);
	lineReader r{path, maxLine, take, ctx, &s.inputLine};
	boundedFault f;
	int code = readBoundedChunks(AT_FDCWD, path, 0, maxSize, s.inputChunk.data(), s.inputChunk.size(), takeChunk,
	    &r, &f);
	int rc = r.status;
	if (code != 0 && code != BOUNDED_STOPPED) {
		sayRefused(code, f, path, maxSize, what);
		rc = 1;
	} else if (code == 0 && r.pending) {
		rc = take(s.inputLine, ++r.lineno, ctx);
	}
	OPENSSL_cleanse(&s.inputLine[0], s.inputLine.size());
	s.inputLine.clear();
	s.inputLine.shrink_to_fit();
	OPENSSL_cleanse(s.inputChunk.data(), s.inputChunk.size());
	return rc;
}
