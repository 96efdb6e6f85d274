#include "infile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <boundedfile.h>

#include "kvstore.h"

fileBytes::~fileBytes()
{
	wipeBytes(&bytes);
}

int readInputFile(const char *path, size_t maxSize, const char *what, fileBytes *fb)
{
	boundedFault f;
	switch (readBoundedFile(AT_FDCWD, path, 0, maxSize, &fb->bytes, &f)) {
	case 0:
		fb->p = fb->bytes.data();
		fb->n = fb->bytes.size();
		return 0;
	case BOUNDED_NOT_REGULAR:
		warnx("%s: %s, not a %s", path, fileKindOf(f.mode), what);
		break;
	case BOUNDED_TOO_LARGE:
		warnx("%s: larger than %zu bytes, not a %s", path, maxSize, what);
		break;
	case BOUNDED_READ_FAILED:
		warnx("%s: cannot read it: %s", path, strerror(f.err));
		break;
	case BOUNDED_CHANGED:
		warnx("%s: changed while it was read", path);
		break;
	default:
		warnx("%s: %s", path, f.err == ENOMEM ? "out of memory" : strerror(f.err));
		break;
	}
	return 1;
}
