// The password of a command: from standard input, or asked for on the
// terminal with the system passphrase reader (echo off, the terminal put
// back whatever stops the read, the prompt shown anew after a stop).
#ifndef KVADM_PASSWORD_H
#define KVADM_PASSWORD_H

// Reads the password into held().password: the first line of standard
// input (FROMSTDIN), or the answer to "Password: " on the terminal, asked
// a second time ("Repeat password: ") for a new password (ISNEW). A
// password is at most PASSPHRASE_MAX bytes, the most the loaders' prompt
// takes: a longer line is refused, on standard input and on the terminal
// alike. 0, or 1 after a message.
int readPassword(bool fromStdin, bool isNew);

#endif
