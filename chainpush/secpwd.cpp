#include "secpwd.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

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
 * The terminal whose modes a signal at the prompt puts back, or -1, and
 * those modes as they were before echo went off.
 */
static volatile sig_atomic_t modesFd = -1;
static struct termios modesBefore;

/* What ends a program at a terminal: Ctrl-C, kill, a hang-up, Ctrl-\. */
static const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#define N_ENDING_SIGNALS (sizeof endingSignals / sizeof endingSignals[0])

/* The handlers a prompt replaced, put back after the read. */
struct PromptWatch {
	struct sigaction cont;
	struct sigaction ending[N_ENDING_SIGNALS];
	int caught[N_ENDING_SIGNALS];
};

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
 * Left with echo off, the terminal would hide the administrator's next
 * commands: the modes go back first, then the signal ends the program
 * with its default action, so that the shell sees it (status 128 + N).
 * TCSAFLUSH drops a half-typed password, which the shell would otherwise
 * read as its next command line.
 */
static void
onEndingSignal(int sig)
{
	struct sigaction dfl;
	sigset_t only;

	quietFd = -1;
	if (modesFd >= 0)
		tcsetattr(modesFd, TCSAFLUSH, &modesBefore);
	memset(&dfl, 0, sizeof dfl);
	dfl.sa_handler = SIG_DFL;
	sigemptyset(&dfl.sa_mask);
	sigaction(sig, &dfl, NULL);
	sigemptyset(&only);
	sigaddset(&only, sig);
	raise(sig);
	sigprocmask(SIG_UNBLOCK, &only, NULL);
	_exit(128 + sig);
}

/*
 * Each handler blocks the others: a continue must not turn echo off
 * again after an ending signal has put the modes back.
 */
static void
promptSignalMask(sigset_t *mask)
{
	sigemptyset(mask);
	sigaddset(mask, SIGCONT);
	for (size_t i = 0; i < N_ENDING_SIGNALS; i++)
		sigaddset(mask, endingSignals[i]);
}

/*
 * In place before echo goes off, so that no stop or signal finds the
 * terminal quiet without a handler to mend it. BEFORE, the modes to put
 * back, is null when they could not be read. A signal that the caller
 * ignored stays ignored. SA_RESTART: the read goes on after a continue,
 * instead of ending as if the input had.
 */
static void
watchPrompt(int fd, const struct termios *before, struct PromptWatch *w)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof sa);
	promptSignalMask(&sa.sa_mask);
	sa.sa_flags = SA_RESTART;
	if (before != NULL) {
		modesBefore = *before;
		modesFd = fd;
	}
	sa.sa_handler = onEndingSignal;
	for (size_t i = 0; i < N_ENDING_SIGNALS; i++) {
		struct sigaction *old = &w->ending[i];
		w->caught[i] = sigaction(endingSignals[i], NULL, old) == 0 &&
		    old->sa_handler != SIG_IGN &&
		    sigaction(endingSignals[i], &sa, NULL) == 0;
	}
	quietFd = fd;
	sa.sa_handler = onContinue;
	if (sigaction(SIGCONT, &sa, &w->cont) != 0)
		w->cont.sa_handler = SIG_DFL;
}

/* The read is over: from here on echo goes on, and a continue leaves it. */
static void
unwatchContinue(struct PromptWatch *w)
{
	sigaction(SIGCONT, &w->cont, NULL);
	quietFd = -1;
}

/* Echo is on again: the caller's handlers come back. */
static void
unwatchEnding(struct PromptWatch *w)
{
	for (size_t i = 0; i < N_ENDING_SIGNALS; i++)
		if (w->caught[i])
			sigaction(endingSignals[i], &w->ending[i], NULL);
	modesFd = -1;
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

	struct termios before;
	struct PromptWatch watch;
	int haveModes = tcgetattr(infd, &before) == 0;
	watchPrompt(infd, haveModes ? &before : NULL, &watch);
	echoOff(infd);
	char *got = fgets(phrase, sizeof phrase, input);
	size_t n = got != NULL ? strlen(phrase) : 0;
	/*
	 * A cut line would be another password, and its rest yet another:
	 * each one tried counts against the token's retry counter.
	 */
	int tooLong = n == sizeof phrase - 1 && phrase[n - 1] != '\n' && dropRestOfLine(input);
	unwatchContinue(&watch);
	/* Enter was not echoed. */
	fputs("\n", output);
	fflush(output);
	echoOn(infd);
	unwatchEnding(&watch);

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
