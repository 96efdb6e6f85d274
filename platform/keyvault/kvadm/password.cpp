#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <passphrase.h>

#include "kvstore.h"
#include "messages.h"

// One line of standard input up to the newline, which is not kept. Byte
// by byte, so that nothing past the line is consumed.
static int readStdinLine(char *buf, size_t size)
{
	size_t n = 0;
	bool any = false;
	for (;;) {
		char c;
		ssize_t r = read(0, &c, 1);
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0) {
			warnx("cannot read the password from standard input: %s", strerror(errno));
			return 1;
		}
		if (r == 0) {
			if (!any) {
				warnx("no password on standard input");
				return 1;
			}
			break;
		}
		any = true;
		if (c == '\n')
			break;
		if (n + 1 >= size) {
			c = 0;
			warnx("password longer than %d bytes", PASSPHRASE_MAX);
			return 1;
		}
		buf[n++] = c;
		c = 0;
	}
	buf[n] = '\0';
	return 0;
}

// One answer on the terminal into BUF, and the reader's own copy wiped.
static int askTerminal(const char *prompt, char *buf, size_t size)
{
	errno = 0;
	char *answer = getpassphrase(prompt);
	if (answer == nullptr) {
		// The reader refuses a longer line whole rather than cut it.
		if (errno == E2BIG)
			warnx("password longer than %d bytes", PASSPHRASE_MAX);
		else if (errno == 0)
			warnx("no password on the terminal");
		else
			warnx("cannot read the password from the terminal: %s", strerror(errno));
		return 1;
	}
	size_t len = strlen(answer);
	memcpy(buf, answer, len + 1 <= size ? len + 1 : size);
	OPENSSL_cleanse(answer, len);
	return 0;
}

int readPassword(bool fromStdin, bool isNew)
{
	heldSecrets &s = held();
	if (fromStdin)
		return readStdinLine(s.password, sizeof s.password);
	// The reader says nothing of why it got no terminal; we can.
	int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (tty < 0) {
		warnx("cannot open /dev/tty: %s (use --password-stdin)", strerror(errno));
		return 1;
	}
	close(tty);
	int rc = askTerminal("Password: ", s.password, sizeof s.password);
	if (rc == 0 && isNew) {
		rc = askTerminal("Repeat password: ", s.repeated, sizeof s.repeated);
		if (rc == 0 && strcmp(s.password, s.repeated) != 0) {
			warnx("the passwords do not match");
			rc = 1;
		}
		OPENSSL_cleanse(s.repeated, sizeof s.repeated);
	}
	return rc;
}
