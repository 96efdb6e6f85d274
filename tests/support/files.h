// Reading, writing, listing and removing files, for fixtures and checks;
// every failure to read or write throws.
#ifndef ZELTEST_FILES_H
#define ZELTEST_FILES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zeltest {

// Removes PATH and everything below it, links not followed; no shell, so
// any name is safe.
void removeTree(const std::string &path);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data, mode_t mode = 0600);
bool fileExists(const std::string &path);
// The names in a folder, sorted, without "." and ".."; none when it is
// missing.
std::vector<std::string> folderNames(const std::string &path);

} // namespace zeltest

#endif
