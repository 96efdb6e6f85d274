#include "tempdir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "files.h"
#include "runner.h"

namespace zeltest {

TempDir::TempDir()
{
	const char *base = getenv("TMPDIR");
	std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zeltest.XXXXXX";
	if (mkdtemp(tmpl.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	path_ = tmpl;
}

TempDir::TempDir(const std::string &base)
{
	std::string tmpl = base + "/zeltest.XXXXXX";
	if (mkdtemp(tmpl.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed in " + base);
	path_ = tmpl;
}

TempDir::~TempDir()
{
	if (!getenv("ZELTEST_KEEP"))
		removeTree(path_);
}

namespace {

// Whether the user may search the folder that ST describes, as the
// kernel decides it for someone without privileges.
bool searchable(const struct stat &st, uid_t uid, gid_t gid)
{
	if (st.st_uid == uid)
		return (st.st_mode & S_IXUSR) != 0;
	if (st.st_gid == gid)
		return (st.st_mode & S_IXGRP) != 0;
	return (st.st_mode & S_IXOTH) != 0;
}

} // namespace

bool reachableBy(uid_t uid, gid_t gid, const std::string &path)
{
	char *real = realpath(path.c_str(), nullptr);
	if (real == nullptr)
		return false;
	std::string full = real;
	free(real);
	struct stat st;
	if (stat(full.c_str(), &st) != 0)
		return false;
	// The folders on the way, and PATH itself when it is one.
	std::string folder = S_ISDIR(st.st_mode) ? full : full.substr(0, full.rfind('/'));
	for (;;) {
		if (stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !searchable(st, uid, gid))
			return false;
		if (folder.empty())
			return true;
		folder = folder.substr(0, folder.rfind('/'));
	}
}

std::string reachableTempBase(uid_t uid, gid_t gid)
{
	const char *base = getenv("TMPDIR");
	if (base && *base && reachableBy(uid, gid, base))
		return base;
	return reachableBy(uid, gid, "/tmp") ? "/tmp" : "";
}

std::string programFor(uid_t uid, gid_t gid, const std::string &program,
    const std::string &folder)
{
	if (reachableBy(uid, gid, program))
		return program;
	std::string copy = folder + "/" + program.substr(program.rfind('/') + 1);
	writeFile(copy, readFile(program), 0755);
	return copy;
}

std::string emulatorUnreachableBy(uid_t uid, gid_t gid)
{
	// The prefix is "EMULATOR;-L;GUEST-ROOT" (see the toolchain file).
	std::string emu = emulatorPrefix();
	size_t at = emu.find(";-L;");
	if (at == std::string::npos)
		return "";
	std::string root = emu.substr(at + 4);
	root = root.substr(0, root.find(';'));
	if (reachableBy(uid, gid, root))
		return "";
	return "the emulator's guest root " + root + " lies in a folder that user " +
	       std::to_string(uid) + " cannot enter";
}

} // namespace zeltest
