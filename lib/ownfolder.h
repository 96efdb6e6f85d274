/*
 * The folder of the running program, from /proc/self/exe (links resolved,
 * so that a program started through a link, check_zel, finds what lies
 * beside the real one): sbin when installed, bin in the build tree, where
 * the programs it runs are too.
 */
#ifndef OWNFOLDER_H
#define OWNFOLDER_H

#include <string>

/* 0, or -1 with *why the reason, without the path: the link's strerror,
 * or "not a path to a folder". */
int ownFolder(std::string *folder, std::string *why);

#endif
