// Where the store is: the path kvadm and the library take, and its folder
// and file name, which every check and the creation judge apart.
#ifndef KV_STOREPATH_H
#define KV_STOREPATH_H

#include <string>

// The folder part ("." when there is none, "/" at the root) and the name
// part of PATH.
void kvSplitStorePath(const char *path, std::string *dir, std::string *base);

#endif
