#include "outfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::string temporary;

std::string folderOf(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int beginOutputFile(const std::string &path, std::string *why)
{
	std::vector<char> name(path.begin(), path.end());
	const char suffix[] = ".XXXXXX";
	name.insert(name.end(), suffix, suffix + sizeof suffix);
	int fd = mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0) {
		*why = path + ": " + strerror(errno);
		return -1;
	}
	temporary = name.data();
	if (fchmod(fd, 0644) != 0 || fflush(stdout) != 0 || dup2(fd, 1) < 0) {
		*why = temporary + ": " + strerror(errno);
		close(fd);
		abandonOutputFile();
		return -1;
	}
	close(fd);
	return 0;
}

void abandonOutputFile()
{
	if (!temporary.empty())
		unlink(temporary.c_str());
	temporary.clear();
}

int commitOutputFile(const std::string &path, std::string *why)
{
	if (fflush(stdout) != 0 || ferror(stdout) || fsync(1) != 0) {
		*why = temporary + ": " + strerror(errno);
		abandonOutputFile();
		return -1;
	}
	if (rename(temporary.c_str(), path.c_str()) != 0) {
		*why = path + ": " + strerror(errno);
		abandonOutputFile();
		return -1;
	}
	temporary.clear();
	int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		fsync(dir);
		close(dir);
	}
	return 0;
}
