// The passwords of a command: from standard input, or asked for on the
// terminal with the system passphrase reader (echo off, the terminal put
// back whatever stops the read, the prompt shown anew after a stop); and
// the password of encrypted key files.
#ifndef KVADM_PASSWORD_H
#define KVADM_PASSWORD_H

#include "kdf.h"

// Reads the password into held().password: the first line of standard
// input (FROMSTDIN), or the answer to "Password: " on the terminal, asked
// a second time ("Repeat password: ") for a new password (ISNEW). A
// password is at most PASSPHRASE_MAX bytes, the most the loaders' prompt
// takes: a longer line is refused, on standard input and on the terminal
// alike. 0, or 1 after a message.
int readPassword(bool fromStdin, bool isNew);

// The same for any password kvadm reads: into BUF (PASSPHRASE_MAX + 1
// bytes, one of held()'s), the next line of standard input or the answer
// to PROMPT, asked again with REPEATPROMPT for a new password (not null).
// WHAT names the password in messages ("no WHAT on standard input").
int readPasswordAs(char *buf, bool fromStdin, const char *what, const char *prompt, const char *repeatPrompt);

// The password of encrypted key files (encrypted PEM, PKCS #8, PKCS #12):
// one for all the files of a command, taken from the first line of a
// password file or asked for on the terminal, with echo off, when the
// first encrypted object needs it. It lives in held().filePassword, so the
// clean-up wipes it.
//
// Takes the password from the first line of PATH (without its newline),
// read through lib/passwordfile straight into held().filePassword: a
// regular file, opened without blocking, not empty. 0, or 1 after a
// message.
int loadFilePassword(const char *path);
// The password: the one loaded, else asked for now on the terminal as
// "Password of FILE: " (and kept for the rest of the command). Null after
// a message that begins with WHERE, the object that needs it, when there
// is none to be had.
const char *filePassword(const char *where, const char *file);

// The derivation asked for a new password: GIVEN (--kdf) when not null,
// else $KEYVAULT_KDF when set and not empty; false when neither says one.
// Dies on a text that is no derivation.
bool chosenKdf(const char *given, kvKdf *out);

#endif
