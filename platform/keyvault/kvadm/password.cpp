#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <passphrase.h>

#include <passwordfile.h>

#include "kvstore.h"

// One line of standard input up to the newline, which is not kept. Byte
// by byte, so that nothing past the line is consumed.
static int readStdinLine(char *buf, size_t size, const char *what)
{
	size_t n = 0;
	bool any = false;
	for (;;) {
		char c;
		ssize_t r = read(0, &c, 1);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0) {
			failSay("cannot read the %s from standard input: %s", what, strerror(errno));
			return 1;
		}
		if (r == 0) {
			if (!any) {
				failSay("no %s on standard input", what);
				return 1;
			}
			break;
		}
		any = true;
		if (c == '\n')
			break;
		if (n + 1 >= size) {
			c = 0;
			failSay("%s longer than %d bytes", what, PASSPHRASE_MAX);
			return 1;
		}
		// Everything after a NUL would be lost to the C string the
		// password becomes: refuse the line rather than keep its head.
		if (c == '\0') {
			failSay("%s on standard input with a NUL byte in it", what);
			return 1;
		}
		buf[n++] = c;
		c = 0;
	}
	buf[n] = '\0';
	return 0;
}

// One answer on the terminal into BUF, and the reader's own copy wiped.
static int askTerminal(const char *prompt, char *buf, size_t size, const char *what)
{
	errno = 0;
	char *answer = getpassphrase(prompt);
	if (answer == nullptr) {
		// The reader refuses a longer line whole rather than cut it.
		if (errno == E2BIG)
			failSay("%s longer than %d bytes", what, PASSPHRASE_MAX);
		else if (errno == 0)
			failSay("no %s on the terminal", what);
		else
			failSay("cannot read the %s from the terminal: %s", what, strerror(errno));
		return 1;
	}
	size_t len = strlen(answer);
	memcpy(buf, answer, len + 1 <= size ? len + 1 : size);
	OPENSSL_cleanse(answer, len);
	return 0;
}

int readPasswordAs(char *buf, bool fromStdin, const char *what, const char *prompt, const char *repeatPrompt)
{
	heldSecrets &s = held();
	if (fromStdin)
		return readStdinLine(buf, PASSPHRASE_MAX + 1, what);
	// The reader says nothing of why it got no terminal; we can.
	int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (tty < 0) {
		failSay("cannot open /dev/tty: %s (use --password-stdin)", strerror(errno));
		return 1;
	}
	close(tty);
	int rc = askTerminal(prompt, buf, PASSPHRASE_MAX + 1, what);
	if (rc == 0 && repeatPrompt != nullptr) {
		rc = askTerminal(repeatPrompt, s.repeated, sizeof s.repeated, what);
		if (rc == 0 && strcmp(buf, s.repeated) != 0) {
			failSay("the passwords do not match");
			rc = 1;
		}
		OPENSSL_cleanse(s.repeated, sizeof s.repeated);
	}
	return rc;
}

int readPassword(bool fromStdin, bool isNew)
{
	return readPasswordAs(held().password, fromStdin, "password", "Password: ", isNew ? "Repeat password: " : nullptr);
}

int loadFilePassword(const char *path)
{
	heldSecrets &s = held();
	std::string why;
	// Straight into the held buffer, which the clean-up wipes; kvadm's own
	// lines for each refusal.
	switch (readPasswordFile(path, PASSWORDFILE_NOT_EMPTY, s.filePassword, sizeof s.filePassword, &why)) {
	case 0:
		s.haveFilePassword = true;
		return 0;
	case PASSWORDFILE_NOT_REGULAR:
		failSay("%s: %s, not a password file", path, why.c_str());
		break;
	case PASSWORDFILE_READ_FAILED:
		failSay("%s: cannot read it: %s", path, why.c_str());
		break;
	case PASSWORDFILE_EMPTY:
		failSay("%s: no password in it", path);
		break;
	case PASSWORDFILE_TOO_LONG:
		failSay("%s: a password longer than %d bytes", path, PASSPHRASE_MAX);
		break;
	case PASSWORDFILE_HAS_NUL:
		failSay("%s: a password with a NUL byte in it", path);
		break;
	default:
		failSay("%s: %s", path, why.c_str());
		break;
	}
	return 1;
}

const char *filePassword(const char *where, const char *file)
{
	heldSecrets &s = held();
	if (s.haveFilePassword)
		return s.filePassword;
	// The reader says nothing of why it got no terminal; we can.
	int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (tty < 0) {
		failSay("%s: encrypted; cannot open /dev/tty to ask for its password: %s (use --key-password-file)", where,
		    strerror(errno));
		return nullptr;
	}
	close(tty);
	std::string shown = quoted(file);
	std::string prompt = "Password of " + shown.substr(1, shown.size() - 2) + ": ";
	if (readPasswordAs(s.filePassword, false, "key file password", prompt.c_str(), nullptr) != 0)
		return nullptr;
	s.haveFilePassword = true;
	return s.filePassword;
}

bool chosenKdf(const char *given, kvKdf *out)
{
	const char *spec = given != nullptr ? given : getenv("KEYVAULT_KDF");
	if (spec == nullptr || *spec == '\0')
		return false;
	int rc = kvKdfParse(spec, out);
	if (rc == E2BIG)
		die("password derivation %s costs more than a login may (scrypt: N*R*P at most %llu; "
		    "pbkdf2: at most %u iterations)",
		    quoted(spec).c_str(), (unsigned long long)KV_KDF_MAX_SCRYPT_WORK, KV_KDF_MAX_PBKDF2_ITER);
	if (rc != 0)
		die("bad password derivation %s (scrypt[:N:R:P] or pbkdf2[:ITERATIONS])", quoted(spec).c_str());
	return true;
}
