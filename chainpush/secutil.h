/*
 * The interactive token password callback: the password is asked for on the
 * controlling terminal, whatever standard input and output are.
 */
#ifndef SECUTIL_H
#define SECUTIL_H

#include <pk11pub.h>

/*
 * NSS password callback (PK11PasswordFunc): prompts with the token's name
 * and returns the line typed, allocated with NSPR's allocator, or null to
 * give up the login. retry and arg do not change what it does.
 */
char *SECU_GetModulePassword(PK11SlotInfo *slot, PRBool retry, void *arg);

/*
 * Opens /dev/tty for reading and for writing, reads one password with
 * prompt and closes both again. arg is not read. Null, after one line on
 * standard error, when the terminal cannot be opened.
 */
char *SECU_GetPasswordString(void *arg, char *prompt);

#endif
