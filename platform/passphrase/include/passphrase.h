/*
 * The system passphrase reader, for C libraries that have none.
 *
 * getpassphrase() opens /dev/tty for reading and writing, writes PROMPT
 * there, and reads one line with echo off. The line ends at a newline or
 * a carriage return, which are not kept. A password holds at most
 * PASSPHRASE_MAX bytes: a longer line is read to its end and refused
 * whole (null, errno E2BIG), never cut short. The terminal's
 * attributes are put back exactly as they were, also when SIGINT, SIGTERM,
 * SIGTSTP, SIGHUP or SIGQUIT arrives during the read: the signal is then
 * raised again with the caller's disposition. After a stop and continue
 * the prompt is shown anew; when a caller's handler returns, the read is
 * given up.
 *
 * Returns a NUL-terminated static buffer that the next call wipes, or
 * null when there is no terminal (errno from the open), at end of input
 * (errno 0), after an interrupt (EINTR) or for a line that is too long
 * (E2BIG).
 *
 * PASSPHRASE_MAX is the one password length of the key store: what its
 * admin tool accepts for a user, and what every prompt for it takes.
 */
#ifndef PASSPHRASE_H
#define PASSPHRASE_H

#define PASSPHRASE_MAX 1023

#ifdef __cplusplus
extern "C" {
#endif

char *getpassphrase(const char *prompt);

#ifdef __cplusplus
}
#endif

#endif
