#include "secpwd.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>

#include <plstr.h>

/* One read takes at most 199 characters and the terminator. */
#define PHRASE_SIZE 200

/*
 * Only the ECHO bit changes; every other attribute goes back as it was
 * read. TCSAFLUSH drops what was typed before the prompt (echo off) and
 * whatever followed the password line (echo on). Attributes that could not
 * be read are not written back.
 */
static void
echoOff(int fd)
{
	struct termios tio;

	if (tcgetattr(fd, &tio) != 0)
		return;
	tio.c_lflag &= ~ECHO;
	tcsetattr(fd, TCSAFLUSH, &tio);
}

/* Sets echo rather than restoring it: it is on after a read in every case. */
static void
echoOn(int fd)
{
	struct termios tio;

	if (tcgetattr(fd, &tio) != 0)
		return;
	tio.c_lflag |= ECHO;
	tcsetattr(fd, TCSAFLUSH, &tio);
}

/* The terminal whose echo stays off while a password is read, or -1. */
static volatile sig_atomic_t quietFd = -1;

/*
 * A stop at the prompt hands the terminal to the shell, which puts its
 * own modes back, echo included; on the way back only this turns echo off
 * again. tcgetattr and tcsetattr are safe in a handler. TCSANOW keeps
 * what was typed since the continue.
 */
static void
onContinue(int sig)
{
	struct termios tio;
	int saved = errno;

	(void)sig;
	if (quietFd >= 0 && tcgetattr(quietFd, &tio) == 0 && (tio.c_lflag & ECHO) != 0) {
		tio.c_lflag &= ~ECHO;
		tcsetattr(quietFd, TCSANOW, &tio);
	}
	errno = saved;
}

/*
 * SA_RESTART: the read goes on after the handler, instead of ending as if
 * the input had.
 */
static void
watchContinue(int fd, struct sigaction *old)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof sa);
	sa.sa_handler = onContinue;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	quietFd = fd;
	if (sigaction(SIGCONT, &sa, old) != 0)
		old->sa_handler = SIG_DFL;
}

static void
unwatchContinue(const struct sigaction *old)
{
	sigaction(SIGCONT, old, NULL);
	quietFd = -1;
}

/*
 * The rest of a line that filled the buffer: read to its end, so that no
 * part of it is left for the next read. True when it held more than the
 * newline, that is when the line was too long.
 */
static int
dropRestOfLine(FILE *input)
{
	int c, more = 0;

	while ((c = getc(input)) != EOF && c != '\n')
		more = 1;
	c = 0;
	return more;
}

PRBool
SEC_BlindCheckPassword(char *cp)
{
	return cp != NULL ? PR_TRUE : PR_FALSE;
}

char *
SEC_GetPassword(FILE *input, FILE *output, char *prompt,
    PRBool (*ok)(char *))
{
	char phrase[PHRASE_SIZE];
	int infd = fileno(input);

	/* The whole prompt is on the terminal before echo goes off. */
	fputs(prompt, output);
	fflush(output);

	struct sigaction oldCont;
	echoOff(infd);
	watchContinue(infd, &oldCont);
	char *got = fgets(phrase, sizeof phrase, input);
	size_t n = got != NULL ? strlen(phrase) : 0;
	/*
	 * A cut line would be another password, and its rest yet another:
	 * each one tried counts against the token's retry counter.
	 */
	int tooLong = n == sizeof phrase - 1 && phrase[n - 1] != '\n' && dropRestOfLine(input);
	unwatchContinue(&oldCont);
	/* Enter was not echoed. */
	fputs("\n", output);
	fflush(output);
	echoOn(infd);

	/* End of input or a read error before any character: no password. */
	if (got == NULL || tooLong) {
		explicit_bzero(phrase, sizeof phrase);
		if (tooLong)
			fprintf(stderr, "SEC_GetPassword: password longer than %d bytes\n",
			    PHRASE_SIZE - 1);
		return NULL;
	}

	if (n > 0 && phrase[n - 1] == '\n')
		phrase[n - 1] = '\0';

	char *copy = NULL;
	if ((*ok)(phrase))
		copy = PL_strdup(phrase);
	explicit_bzero(phrase, sizeof phrase);
	return copy;
}
