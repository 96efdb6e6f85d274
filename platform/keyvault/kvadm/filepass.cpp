#include "filepass.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "infile.h"
#include "kvstore.h"
#include "password.h"

// A password file holds a line; anything this large is some other file.
static const size_t maxPasswordFile = 64 * 1024;

int loadFilePassword(const char *path)
{
	fileBytes fb;
	if (readInputFile(path, maxPasswordFile, "password file", &fb) != 0)
		return 1;
	if (fb.n == 0) {
		warnx("%s: no password in it", path);
		return 1;
	}
	const unsigned char *nl = static_cast<const unsigned char *>(memchr(fb.p, '\n', fb.n));
	size_t len = nl ? (size_t)(nl - fb.p) : fb.n;
	heldSecrets &s = held();
	if (len > PASSPHRASE_MAX) {
		warnx("%s: a password longer than %d bytes", path, PASSPHRASE_MAX);
		return 1;
	}
	if (memchr(fb.p, '\0', len) != nullptr) {
		warnx("%s: a password with a NUL byte in it", path);
		return 1;
	}
	memcpy(s.filePassword, fb.p, len);
	s.filePassword[len] = '\0';
	s.haveFilePassword = true;
	return 0;
}

const char *filePassword(const char *where)
{
	heldSecrets &s = held();
	if (s.haveFilePassword)
		return s.filePassword;
	// The reader says nothing of why it got no terminal; we can.
	int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (tty < 0) {
		warnx("%s: encrypted; cannot open /dev/tty to ask for its password: %s (use --key-password-file)", where,
		    strerror(errno));
		return nullptr;
	}
	close(tty);
	if (readPasswordAs(s.filePassword, false, "key file password", "Key file password: ", nullptr) != 0)
		return nullptr;
	s.haveFilePassword = true;
	return s.filePassword;
}
