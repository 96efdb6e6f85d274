#include "pathtrust.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boundedfile.h>
#include <filetrust.h>

namespace {

std::string folderOf(const std::string &p)
{
	size_t s = p.rfind('/');
	if (s == std::string::npos)
		return ".";
	return s == 0 ? "/" : p.substr(0, s);
}

std::string baseOf(const std::string &p)
{
	size_t s = p.rfind('/');
	return s == std::string::npos ? p : p.substr(s + 1);
}

} // namespace

int openTrustedFolder(const std::string &path, std::string *why)
{
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		*why = path + ": " + strerror(errno);
		return -1;
	}
	filetrust_verdict v = filetrust_folder(fd, geteuid());
	if (v != FILETRUST_OK) {
		*why = path + ": " + filetrust_text(v, 1);
		close(fd);
		return -1;
	}
	return fd;
}

int checkTrustedFile(const std::string &path, std::string *real, std::string *why)
{
	std::string at = path;
	/* Each link on the way: whoever could change it could choose the file. */
	for (int hops = 0; hops < 40; hops++) {
		int dfd = openTrustedFolder(folderOf(at), why);
		if (dfd < 0)
			return -1;
		struct stat st;
		if (fstatat(dfd, baseOf(at).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
			*why = "cannot read " + path;
			close(dfd);
			return -1;
		}
		if (S_ISLNK(st.st_mode)) {
			char target[PATH_MAX];
			ssize_t n = readlinkat(dfd, baseOf(at).c_str(), target, sizeof target - 1);
			close(dfd);
			if (n < 0) {
				*why = at + ": " + strerror(errno);
				return -1;
			}
			target[n] = 0;
			at = target[0] == '/' ? std::string(target) : folderOf(at) + "/" + target;
			continue;
		}
		filetrust_verdict v = filetrust_file(dfd, baseOf(at).c_str(), geteuid());
		close(dfd);
		if (v != FILETRUST_OK) {
			*why = at + ": " + filetrust_text(v, 0);
			return -1;
		}
		char resolved[PATH_MAX];
		if (!realpath(at.c_str(), resolved)) {
			*why = at + ": " + strerror(errno);
			return -1;
		}
		*real = resolved;
		return 0;
	}
	*why = path + ": too many links";
	return -1;
}

int checkFilesIn(int fd, const std::string &path, const std::vector<std::string> &names, std::string *why)
{
	std::vector<const char *> list;
	for (const std::string &n : names)
		list.push_back(n.c_str());
	const char *which = nullptr;
	filetrust_verdict v = filetrust_files(fd, list.data(), int(list.size()), geteuid(), &which);
	if (v != FILETRUST_OK) {
		*why = (which ? path + "/" + which : path) + ": " + filetrust_text(v, !which);
		return -1;
	}
	return 0;
}

int readSmallFile(const std::string &path, size_t max, std::string *out, std::string *why)
{
	std::vector<unsigned char> bytes;
	boundedFault f;
	int rc = readBoundedFile(AT_FDCWD, path.c_str(), O_NOFOLLOW, max, &bytes, &f);
	if (rc != 0) {
		if (rc == BOUNDED_NOT_REGULAR)
			*why = path + ": " + fileKindOf(f.mode) + ", not a regular file";
		else if (rc == BOUNDED_TOO_LARGE)
			*why = path + ": larger than " + std::to_string(max) + " bytes";
		else
			*why = "cannot read " + path;
		return -1;
	}
	out->assign(bytes.begin(), bytes.end());
	wipeBytes(&bytes);
	return 0;
}
