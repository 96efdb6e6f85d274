// Raw attribute lists, as key-add takes them: NAME=TYPE:VALUE words from
// the command line or from the lines of a list file. Messages name a line,
// an attribute's number or its name, never a value: a value may be key
// material.
#ifndef KVADM_RAWLIST_H
#define KVADM_RAWLIST_H

#include <string>
#include <vector>

#include <libnvpair.h>

// A list from WORDS, pairs in their order. 0, or 1 after a message that
// begins with WHERE when not empty.
int rawList(const std::vector<std::string> &words, const std::string &where, nvlist_t **out);
// The words of one list-file line: blanks separate, double quotes group,
// a backslash takes the next byte as it is. 0, or 1 after a message.
int splitWords(const std::string &line, const std::string &where, std::vector<std::string> *words);
// One list for each line of the list file PATH, handed to TAKE (which
// frees it) as the line is read; blank lines and lines that begin with
// '#' are skipped. The memory of one line, whatever the file's size. 0;
// TAKE's status when it is not 0; 1 after a message.
int eachListInFile(const char *path, int (*take)(nvlist_t *l, void *ctx), void *ctx);

#endif
