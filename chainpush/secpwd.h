/*
 * One password line from the terminal: the prompt, a read with echo off,
 * and the acceptance check that the read is handed.
 */
#ifndef SECPWD_H
#define SECPWD_H

#include <stdio.h>

#include <prtypes.h>

/*
 * Writes prompt to output, reads one line of at most 199 characters from
 * input with echo off, and returns a copy made with PL_strdup, without its
 * newline. Null at end of input or on a read error before any character,
 * when ok rejects the text, or when the copy cannot be made. A longer line
 * is read to its end and none of it is returned: null, after one line on
 * standard error. Echo is off again after a stop and continue at the
 * prompt (SIGCONT is caught during the read), and on afterwards in every
 * case. SIGINT, SIGTERM, SIGHUP and SIGQUIT at the prompt (unless ignored)
 * put back the terminal's modes as they were before echo went off, then
 * end the program with that signal.
 */
char *SEC_GetPassword(FILE *input, FILE *output, char *prompt,
    PRBool (*ok)(char *));

/* Accepts every text: 1 unless cp is null. */
PRBool SEC_BlindCheckPassword(char *cp);

#endif
