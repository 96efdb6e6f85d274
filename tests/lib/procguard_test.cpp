// The process set-up each program runs first, seen from outside: which
// descriptors it fills, the core limit and dumpable flag it leaves, and
// which pages the kernel will leave out of a core.
#include "procguard.h"

#include "proc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs BODY in a child, which changes process state the test runner must
// keep, and returns what BODY returned there (at most 4 KiB of text).
std::string inChild(const std::function<std::string()> &body)
{
	int p[2];
	if (pipe(p) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		std::string report = body();
		ssize_t n = write(p[1], report.data(), report.size());
		_exit(n == (ssize_t)report.size() ? 0 : 1);
	}
	close(p[1]);
	std::string got;
	char buf[4096];
	for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
		got.append(buf, (size_t)n);
	close(p[0]);
	int status;
	waitpid(pid, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		got += " (child failed)";
	return got;
}

TEST(ProcGuard, ClosedStandardDescriptorsGoToDevNull)
{
	struct stat devNull;
	ASSERT_EQ(stat("/dev/null", &devNull), 0);
	// Each row closes these of 0, 1 and 2; the others stay what they were.
	for (std::string closed : {"0", "1", "2", "01", "12", "012", ""}) {
		SCOPED_TRACE("closed: " + closed);
		std::string want;
		for (char fd : std::string("012"))
			want += std::string(1, fd) + (closed.find(fd) != std::string::npos ? "=null " : "=kept ");
		std::string got = inChild([&] {
			struct stat before[3];
			for (int fd = 0; fd <= 2; fd++)
				fstat(fd, &before[fd]);
			for (char c : closed)
				close(c - '0');
			if (procguard_stdfds() != 0)
				return std::string("failed");
			std::string r;
			for (int fd = 0; fd <= 2; fd++) {
				struct stat st;
				r += std::to_string(fd);
				if (fstat(fd, &st) != 0)
					r += "=closed ";
				else if (S_ISCHR(st.st_mode) && st.st_rdev == devNull.st_rdev &&
				    closed.find(char('0' + fd)) != std::string::npos)
					r += "=null ";
				else if (st.st_dev == before[fd].st_dev && st.st_ino == before[fd].st_ino)
					r += "=kept ";
				else
					r += "=other ";
			}
			// The next file opened is not a standard descriptor.
			int next = open("/dev/null", O_RDONLY);
			if (next <= 2)
				r += "next=" + std::to_string(next);
			return r;
		});
		EXPECT_EQ(got, want);
	}
}

std::string limitsText(const rlimit &l)
{
	auto one = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("inf") : std::to_string(v); };
	return one(l.rlim_cur) + "/" + one(l.rlim_max);
}

TEST(ProcGuard, NoCoreSetsBothLimitsToZero)
{
	std::string got = inChild([] {
		rlimit l;
		getrlimit(RLIMIT_CORE, &l);
		l.rlim_cur = l.rlim_max; // whatever the runner's, one that dumps
		setrlimit(RLIMIT_CORE, &l);
		if (procguard_nocore() != 0)
			return std::string("failed");
		getrlimit(RLIMIT_CORE, &l);
		return limitsText(l) + " dumpable=" + std::to_string(prctl(PR_GET_DUMPABLE));
	});
	// Still dumpable: a debugger or zelemu may read the process.
	EXPECT_EQ(got, "0/0 dumpable=1");
}

TEST(ProcGuard, PrivateKeepsTheHardLimitAndGivesBackTheOld)
{
	std::string got = inChild([] {
		rlimit l;
		getrlimit(RLIMIT_CORE, &l);
		if (l.rlim_max != RLIM_INFINITY && l.rlim_max < 8192)
			return std::string("skip");
		rlimit set = {4096, 8192};
		setrlimit(RLIMIT_CORE, &set);
		rlimit before{};
		if (procguard_private(&before) != 0)
			return std::string("failed");
		getrlimit(RLIMIT_CORE, &l);
		return "before " + limitsText(before) + " now " + limitsText(l) +
		       " dumpable=" + std::to_string(prctl(PR_GET_DUMPABLE));
	});
	if (got == "skip")
		GTEST_SKIP() << "the hard core limit here is below 8192";
	EXPECT_EQ(got, "before 4096/8192 now 0/8192 dumpable=0");
}

// Whether the kernel leaves the page at ADDR out of a core ("dd" among the
// mapping's VmFlags in /proc/self/smaps).
bool leftOutOfCore(uintptr_t addr)
{
	std::ifstream smaps("/proc/self/smaps");
	bool inside = false;
	for (std::string line; std::getline(smaps, line);) {
		uintptr_t start, end;
		char dash;
		std::istringstream head(line);
		if (head >> std::hex >> start >> dash >> end && dash == '-') {
			inside = start <= addr && addr < end;
			continue;
		}
		if (inside && line.rfind("VmFlags:", 0) == 0)
			return (line + " ").find(" dd ") != std::string::npos;
	}
	return false;
}

TEST(ProcGuard, NoDumpMarksEveryPageTheBytesTouch)
{
	// A user-mode emulator keeps the kernel's view of the mappings to
	// itself, and takes the advice as a hint it may drop.
	if (!zeltest::emulatorPrefix().empty())
		GTEST_SKIP() << "the kernel's VmFlags are not the guest's under an emulator";
	const size_t page = (size_t)sysconf(_SC_PAGESIZE);
	const struct {
		const char *what;
		size_t offset, len;
		const char *marked; // one letter a page of four: d left out, - kept
	} rows[] = {
	    {"inside one page", page + 10, 20, "-d--"},
	    {"across a page boundary", page - 1, 2, "dd--"},
	    {"a whole page, aligned", 2 * page, page, "--d-"},
	    {"one byte past a page", 2 * page, page + 1, "--dd"},
	    {"nothing", page, 0, "----"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		void *map = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(map, MAP_FAILED);
		uintptr_t base = (uintptr_t)map;
		EXPECT_EQ(procguard_nodump_range((char *)map + row.offset, row.len), 0);
		std::string marked;
		for (size_t i = 0; i < 4; i++)
			marked += leftOutOfCore(base + i * page) ? 'd' : '-';
		EXPECT_EQ(marked, row.marked);
		munmap(map, 4 * page);
	}
}

TEST(ProcGuard, NoDumpOfUnmappedBytesAnswersAsTheKernelDoes)
{
	const size_t page = (size_t)sysconf(_SC_PAGESIZE);
	void *map = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	munmap(map, page);
	errno = 0;
	int kernel = madvise(map, page, MADV_DONTDUMP);
	int kernelErr = errno;
	errno = 0;
	EXPECT_EQ(procguard_nodump_range(map, 1), kernel);
	if (kernel != 0) {
		EXPECT_EQ(errno, kernelErr);
	}
}

} // namespace
