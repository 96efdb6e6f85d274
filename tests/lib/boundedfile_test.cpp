// A whole regular file within its cap, or a refusal that says why, with
// nothing left in the buffer; never a wait on something that is not a file.
#include "boundedfile.h"

#include "proc.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

// What readBoundedFile() said about one name.
struct Outcome {
	int rc;
	std::string bytes;
	boundedFault fault;
};

Outcome readIt(int dirfd, const std::string &path, int flags, size_t cap)
{
	// The buffer holds something already: a refusal must leave it empty.
	std::vector<unsigned char> out(16, 'z');
	Outcome o;
	o.fault.err = -1;
	o.rc = readBoundedFile(dirfd, path.c_str(), flags, cap, &out, &o.fault);
	o.bytes.assign(out.begin(), out.end());
	return o;
}

class BoundedFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A FIFO with no writer and a device would block a plain open or
		// read: the whole test fails rather than hangs.
		alarm(20);
		writeFile(dir / "five", "12345");
		writeFile(dir / "empty", "");
		ASSERT_EQ(symlink("five", (dir / "link").c_str()), 0);
		ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
		ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
	}
	void TearDown() override { alarm(0); }
	TempDir dir;
};

TEST_F(BoundedFile, WholeFileOrAReason)
{
	const struct {
		const char *name;
		int flags;
		size_t cap;
		int rc;
		const char *bytes;
		int err;            // for OPEN_FAILED
		const char *kind;   // for NOT_REGULAR
	} rows[] = {
	    {"five", 0, 5, 0, "12345", 0, nullptr},           // exactly the cap
	    {"five", 0, 1000, 0, "12345", 0, nullptr},
	    {"five", 0, 4, BOUNDED_TOO_LARGE, "", 0, nullptr}, // one byte over
	    {"empty", 0, 0, 0, "", 0, nullptr},
	    {"link", 0, 5, 0, "12345", 0, nullptr},           // followed unless asked
	    {"link", O_NOFOLLOW, 5, BOUNDED_OPEN_FAILED, "", ELOOP, nullptr},
	    {"missing", 0, 5, BOUNDED_OPEN_FAILED, "", ENOENT, nullptr},
	    {"fifo", 0, 5, BOUNDED_NOT_REGULAR, "", 0, "a FIFO"},
	    {"sub", 0, 5, BOUNDED_NOT_REGULAR, "", 0, "a directory"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.name) + " cap " + std::to_string(row.cap));
		Outcome o = readIt(AT_FDCWD, dir / row.name, row.flags, row.cap);
		EXPECT_EQ(o.rc, row.rc);
		EXPECT_EQ(o.bytes, row.bytes);
		if (row.rc == BOUNDED_OPEN_FAILED) {
			EXPECT_EQ(o.fault.err, row.err);
		} else {
			EXPECT_EQ(o.fault.err, 0); // the fault is cleared for each call
		}
		if (row.rc == BOUNDED_NOT_REGULAR) {
			EXPECT_STREQ(fileKindOf(o.fault.mode), row.kind);
		}
		if (row.rc == BOUNDED_TOO_LARGE) {
			EXPECT_EQ(o.fault.size, 5);
		}
	}
}

TEST_F(BoundedFile, NameIsTakenInTheFolderGiven)
{
	int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	Outcome o = readIt(fd, "five", 0, 5);
	EXPECT_EQ(o.rc, 0);
	EXPECT_EQ(o.bytes, "12345");
	close(fd);
}

TEST_F(BoundedFile, DevicesAndSocketsAreNotRead)
{
	Outcome o = readIt(AT_FDCWD, "/dev/zero", 0, 1 << 20);
	EXPECT_EQ(o.rc, BOUNDED_NOT_REGULAR);
	EXPECT_STREQ(fileKindOf(o.fault.mode), "a device");
	EXPECT_EQ(o.bytes, "");

	// A socket cannot be opened at all: the kernel's errno for that.
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(s, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::string path = dir / "sock";
	ASSERT_LT(path.size(), sizeof addr.sun_path);
	memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	ASSERT_EQ(bind(s, (sockaddr *)&addr, sizeof addr), 0);
	int plain = open(path.c_str(), O_RDONLY | O_NONBLOCK);
	int kernelErr = errno;
	ASSERT_LT(plain, 0);
	o = readIt(AT_FDCWD, path, 0, 100);
	EXPECT_EQ(o.rc, BOUNDED_OPEN_FAILED);
	EXPECT_EQ(o.fault.err, kernelErr);
	close(s);
}

TEST_F(BoundedFile, FileLongerThanItsSizeIsRefused)
{
	// The kernel's status files say size 0 and yet hold text: to the
	// reader that is a file that grew after it was measured.
	int fd = open("/proc/self/status", O_RDONLY);
	ASSERT_GE(fd, 0);
	struct stat st;
	ASSERT_EQ(fstat(fd, &st), 0);
	close(fd);
	if (st.st_size != 0) // an emulator may serve its own copy
		GTEST_SKIP() << "/proc/self/status has a size here";
	Outcome o = readIt(AT_FDCWD, "/proc/self/status", 0, 1 << 20);
	EXPECT_EQ(o.rc, BOUNDED_CHANGED);
	EXPECT_EQ(o.bytes, "");
}

// What readBoundedChunks() handed over, and what it said.
struct Chunks {
	int rc;
	std::string bytes;
	size_t calls = 0;
	size_t stopAfter = 0; // 0: never stop
};

int takeChunk(const unsigned char *bytes, size_t n, void *ctx)
{
	Chunks *c = static_cast<Chunks *>(ctx);
	c->bytes.append(reinterpret_cast<const char *>(bytes), n);
	return ++c->calls == c->stopAfter;
}

// A file a chunk at a time: the same checks as a whole read, the chunks
// adding up to the file, and a stop the taker asks for.
TEST_F(BoundedFile, ChunksAddUpToTheFileOrTheSameRefusal)
{
	writeFile(dir / "ten", "0123456789");
	const struct {
		const char *name;
		size_t cap, stopAfter;
		int rc;
		const char *bytes;
		size_t calls;
	} rows[] = {
	    {"ten", 10, 0, 0, "0123456789", 3},              // chunks of 4: 4, 4, 2
	    {"ten", 9, 0, BOUNDED_TOO_LARGE, "", 0},
	    {"ten", 10, 2, BOUNDED_STOPPED, "01234567", 2},  // nothing read past the stop
	    {"empty", 0, 0, 0, "", 0},
	    {"fifo", 10, 0, BOUNDED_NOT_REGULAR, "", 0},     // refused, not waited on
	    {"missing", 10, 0, BOUNDED_OPEN_FAILED, "", 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.name) + " cap " + std::to_string(row.cap));
		Chunks c;
		c.stopAfter = row.stopAfter;
		unsigned char chunk[4];
		boundedFault f;
		c.rc = readBoundedChunks(AT_FDCWD, (dir / row.name).c_str(), 0, row.cap, chunk, sizeof chunk, takeChunk, &c, &f);
		EXPECT_EQ(c.rc, row.rc);
		EXPECT_EQ(c.bytes, row.bytes);
		EXPECT_EQ(c.calls, row.calls);
	}
	// A file longer than its size is caught at the chunk that shows it.
	Chunks c;
	unsigned char chunk[64];
	boundedFault f;
	struct stat st;
	if (stat("/proc/self/status", &st) == 0 && st.st_size == 0) {
		c.rc = readBoundedChunks(AT_FDCWD, "/proc/self/status", 0, 1 << 20, chunk, sizeof chunk, takeChunk, &c, &f);
		EXPECT_EQ(c.rc, BOUNDED_CHANGED);
		EXPECT_EQ(c.calls, 0u);
	}
}

TEST(WipeBytes, ZeroesThenEmpties)
{
	std::vector<unsigned char> secret = {'k', 'e', 'y'};
	const unsigned char *p = secret.data();
	wipeBytes(&secret);
	EXPECT_TRUE(secret.empty());
	// clear() keeps the storage: what it held is zero now.
	ASSERT_EQ(secret.data(), p);
	EXPECT_EQ(p[0] | p[1] | p[2], 0);
}

} // namespace
