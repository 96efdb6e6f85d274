/*
 * The system passphrase reader, for C libraries that have none.
 *
 * getpassphrase() opens /dev/tty for reading and writing, writes PROMPT
 * there, and reads one line with echo off. The line ends at a newline or
 * a carriage return, which are not kept; up to PASSPHRASE_MAX bytes are
 * kept and the rest of a longer line is read and dropped. The terminal's
 * attributes are put back exactly as they were, also when SIGINT, SIGTERM,
 * SIGTSTP, SIGHUP or SIGQUIT arrives during the read: the signal is then
 * raised again with the caller's disposition. After a stop and continue
 * the prompt is shown anew; when a caller's handler returns, the read is
 * given up.
 *
 * Returns a NUL-terminated static buffer that the next call wipes, or
 * null when there is no terminal, at end of input, or after an interrupt.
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
