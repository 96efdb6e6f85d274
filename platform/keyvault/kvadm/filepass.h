// The password of encrypted key files (encrypted PEM, PKCS #8, PKCS #12):
// one for all the files of a command, taken from the first line of a
// password file or asked for on the terminal, with echo off, when the
// first encrypted object needs it. It lives in held().filePassword, so the
// clean-up wipes it.
#ifndef KVADM_FILEPASS_H
#define KVADM_FILEPASS_H

// Takes the password from the first line of PATH (without its newline),
// read as key files are (infile.h) and wiped. 0, or 1 after a message.
int loadFilePassword(const char *path);

// The password: the one loaded, else asked for now on the terminal (and
// kept for the rest of the command). Null after a message that begins
// with WHERE, the object that needs it, when there is none to be had.
const char *filePassword(const char *where);

#endif
