// What the programs set up before they touch anything: no core file while
// a password is held, and a run path that never searches the current folder.
#include "proc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <sstream>

using namespace zeltest;

namespace {

// The soft and hard core limits of a running process, as "SOFT HARD".
std::string coreLimits(pid_t pid)
{
	std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/limits"));
	for (std::string line; std::getline(in, line);)
		if (line.rfind("Max core file size", 0) == 0) {
			std::istringstream words(line.substr(18));
			std::string soft, hard;
			words >> soft >> hard;
			return soft + " " + hard;
		}
	return "(no core line)";
}

TEST(CoreLimit, ZeroWhileThePasswordIsHeld)
{
	// The loaders inherit a core limit they could dump with.
	rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
	if (saved.rlim_max == 0)
		GTEST_SKIP() << "the hard core limit here is 0 already";
	rlimit dumping = {saved.rlim_max, saved.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_CORE, &dumping), 0);

	for (const char *prog : {"privpush", "chainpush"}) {
		SCOPED_TRACE(prog);
		// -P is taken before the realm prompt: the password is held there.
		PtyProcess pty;
		pty.start({binPath(prog), "-P", "s3cret"});
		ASSERT_TRUE(pty.expect("Enter Realm Name: ")) << escaped(pty.transcript());
		EXPECT_EQ(coreLimits(pty.pid()), "0 0");
		pty.kill(SIGKILL);
		pty.wait();
	}
	setrlimit(RLIMIT_CORE, &saved);
}

// The RUNPATH or RPATH entries of an ELF file, as readelf shows them.
std::vector<std::string> runPath(const std::string &file)
{
	RunResult r = run({"readelf", "-d", file});
	EXPECT_EQ(r.status, 0) << r.err;
	std::vector<std::string> entries;
	std::istringstream in(r.out);
	for (std::string line; std::getline(in, line);) {
		size_t open = line.find("path: [");
		if (open == std::string::npos)
			continue;
		std::string list = line.substr(open + 7, line.rfind(']') - open - 7);
		std::istringstream parts(list + ":");
		for (std::string entry; std::getline(parts, entry, ':');)
			entries.push_back(entry);
	}
	return entries;
}

bool built(const std::string &path) { return fileExists(path); }

// The spool helper, which does zelemu's cryptography; empty in a build
// without zelemu.
std::string spoolHelper()
{
#ifdef ZELEMU_HELPER_REL
	return binPath(ZELEMU_HELPER_REL "/zelemu-spool");
#else
	return "";
#endif
}

TEST(RunPath, NoEmptyEntryInWhatIsInstalled)
{
	for (std::string file : {binPath("chainpush"), binPath("privpush"), binPath("kvadm"),
	         binPath("zel-load"), binPath("zelemu"), spoolHelper(), libPath("libkeyvault.so"),
	         libPath("libnvpair.so")}) {
		if (file.empty() || !built(file))
			continue; // zelemu in a cross build; the system's libnvpair
		SCOPED_TRACE(file);
		for (const std::string &entry : runPath(file))
			EXPECT_NE(entry, "") << "an empty entry searches the current folder";
	}
}

TEST(RunPath, LibraryInTheCurrentFolderIsNotLoaded)
{
	// zelemu is a static program: planted beside it is the one library it
	// could load at all, the C library, should it ever be linked
	// dynamically (its folder's ZelemuLoadsOnlyTheCLibrary allows that).
	// Its cryptography is its spool helper's, with the libraries that go
	// with it.
	struct {
		std::string prog;
		const char *library; // needed by the program or by one of our libraries
	} rows[] = {
	    {binPath("chainpush"), "libplc4.so"},
	    {binPath("privpush"), "libsqlite3.so.0"}, // through libkeyvault
	    {binPath("kvadm"), "libcrypto.so.3"},
	    {binPath("zel-load"), "libssl.so.3"},
	    {binPath("zelemu"), "libc.so.6"},
	    {spoolHelper(), "libcrypto.so.3"},
	};
	std::string planted = readFile(testBin("libplanted.so"));
	for (const auto &row : rows) {
		if (row.prog.empty() || !built(row.prog))
			continue;
		SCOPED_TRACE(row.prog + " " + row.library);
		RunOptions opt;
		opt.closedStdin = true;
		TempDir empty, trap;
		writeFile(trap / row.library, planted, 0755);
		opt.cwd = empty.path();
		RunResult clean = run({row.prog}, opt);
		opt.cwd = trap.path();
		RunResult r = run({row.prog}, opt);
		EXPECT_EQ(r.err, clean.err);
		EXPECT_EQ(r.out, clean.out);
		EXPECT_EQ(r.status, clean.status);
	}
}

} // namespace
