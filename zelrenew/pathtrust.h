/*
 * The one folder-trust check (lib/filetrust) for every path
 * zel-renew reads or writes, with the line that names what was refused.
 */
#ifndef ZELRENEW_PATHTRUST_H
#define ZELRENEW_PATHTRUST_H

#include <string>
#include <vector>

/* Opens the folder PATH and checks it and the folders above it. The
 * descriptor, or -1 with *why ("PATH: others may change it"). */
int openTrustedFolder(const std::string &path, std::string *why);

/*
 * The file PATH, its links followed to the real file: the folder of each
 * link and of the file must pass, and so must the file (a regular file
 * that no one else may write). Its real path in *REAL. 0, or -1 with *why.
 */
int checkTrustedFile(const std::string &path, std::string *real, std::string *why);

/* The folder open at FD (named PATH in lines) and each file of NAMES in it
 * that exists. 0, or -1 with *why. */
int checkFilesIn(int fd, const std::string &path, const std::vector<std::string> &names, std::string *why);

/* Reads the whole regular file PATH, at most MAX bytes. 0, or -1 with *why. */
int readSmallFile(const std::string &path, size_t max, std::string *out, std::string *why);

#endif
