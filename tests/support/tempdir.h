// Temporary folders, and which of them another user can reach.
#ifndef ZELTEST_TEMPDIR_H
#define ZELTEST_TEMPDIR_H

#include <sys/types.h>

#include <string>

namespace zeltest {

// A folder removed with everything in it when the object goes.
class TempDir {
public:
	TempDir();
	// Inside BASE instead of TMPDIR (see reachableTempBase).
	explicit TempDir(const std::string &base);
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// Whether the user UID (group GID, no others) may search every folder on
// the way to PATH, PATH included when it is a folder: what a program run
// as that user needs to open PATH. The checkout or TMPDIR may lie in a
// folder only root may enter.
bool reachableBy(uid_t uid, gid_t gid, const std::string &path);
// Where a TempDir that the user UID must reach can go: TMPDIR when that
// user reaches it, else /tmp; empty when neither.
std::string reachableTempBase(uid_t uid, gid_t gid);
// PROGRAM, or a copy of it (mode 0755) in FOLDER when the user UID cannot
// reach it where it was built. For a program that needs nothing else of
// the build tree.
std::string programFor(uid_t uid, gid_t gid, const std::string &program,
    const std::string &folder);
// Empty when the user UID can run the programs built for the target: else
// why not (under the cross-build emulator, its guest root lies in a
// folder that user cannot enter).
std::string emulatorUnreachableBy(uid_t uid, gid_t gid);

} // namespace zeltest

#endif
