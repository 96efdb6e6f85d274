// A password file's first line into a fixed buffer, or a refusal that
// says why with the buffer all zeros; never a wait on what is not a file.
#include "passwordfile.h"

#include "proc.h"

#include <passphrase.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

constexpr size_t kCapacity = PASSPHRASE_MAX + 1;

struct Outcome {
	int rc;
	std::string why;
	std::string password;
	bool tailZero; // BUF past the password (all of it on a refusal) is zeros
};

Outcome readIt(const std::string &path, int flags, size_t capacity = kCapacity)
{
	// The buffer holds something already: nothing of it may remain.
	std::vector<char> buf(capacity, 'z');
	Outcome o;
	o.why = "unset";
	o.rc = readPasswordFile(path.c_str(), flags, buf.data(), capacity, &o.why);
	size_t len = o.rc == 0 ? strnlen(buf.data(), capacity) : 0;
	o.password.assign(buf.data(), len);
	o.tailZero = true;
	for (size_t i = len; i < capacity; i++)
		o.tailZero = o.tailZero && buf[i] == '\0';
	return o;
}

class PasswordFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A FIFO with no writer would block a plain open: the test fails
		// rather than hangs.
		alarm(20);
		put("plain", "s3cret\nsecond line\n");
		put("bare", "s3cret"); // no newline at the end
		put("newline", "\n");
		put("empty", "");
		put("longest", std::string(PASSPHRASE_MAX, 'a') + "\n");
		put("longestbare", std::string(PASSPHRASE_MAX, 'a'));
		put("toolong", std::string(PASSPHRASE_MAX + 1, 'a') + "\n");
		put("toolongbare", std::string(PASSPHRASE_MAX + 1, 'a'));
		put("nul", std::string("s3\0cret\n", 8));
		put("nulafter", std::string("s3cret\n\0\n", 9)); // not in the first line
		put("crlf", "s3cret\r\n");
		put("crinside", "s3\rcret\n");
		put("group", "s3cret\n", 0640);
		put("others", "s3cret\n", 0602);
		ASSERT_EQ(symlink("plain", (dir / "link").c_str()), 0);
		ASSERT_EQ(symlink("group", (dir / "grouplink").c_str()), 0);
		ASSERT_EQ(symlink("fifo", (dir / "fifolink").c_str()), 0);
		ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
	}
	void TearDown() override { alarm(0); }
	void put(const std::string &name, const std::string &bytes, mode_t mode = 0600)
	{
		writeFile(dir / name, bytes);
		ASSERT_EQ(chmod((dir / name).c_str(), mode), 0);
	}
	TempDir dir;
};

TEST_F(PasswordFile, FirstLineOrAReason)
{
	const int P = PASSWORDFILE_PRIVATE, C = PASSWORDFILE_NO_CR, E = PASSWORDFILE_NOT_EMPTY;
	const std::string longest(PASSPHRASE_MAX, 'a');
	const struct {
		const char *name;
		int flags;
		int rc;
		std::string out; // the password, or the why of a refusal
	} rows[] = {
	    {"plain", 0, 0, "s3cret"},
	    {"plain", P | C | E, 0, "s3cret"},
	    {"bare", P | C | E, 0, "s3cret"},
	    {"link", P, 0, "s3cret"}, // followed; what it leads to is checked
	    {"longest", P, 0, longest},
	    {"longestbare", P, 0, longest},
	    {"toolong", 0, PASSWORDFILE_TOO_LONG, "the password is longer than 1023 bytes"},
	    {"toolongbare", 0, PASSWORDFILE_TOO_LONG, "the password is longer than 1023 bytes"},
	    {"nul", 0, PASSWORDFILE_HAS_NUL, "the password holds a NUL byte"},
	    {"nulafter", 0, 0, "s3cret"},
	    {"crlf", C, PASSWORDFILE_CR_AT_END, "the password's line ends in a carriage return (CRLF line ends?)"},
	    {"crlf", 0, 0, "s3cret\r"},
	    {"crinside", C, PASSWORDFILE_CR_INSIDE, "the password holds a carriage return"},
	    {"crinside", 0, 0, "s3\rcret"},
	    {"empty", 0, 0, ""},
	    {"empty", E, PASSWORDFILE_EMPTY, "no password in it"},
	    {"newline", E, 0, ""}, // the empty password, given on purpose
	    {"group", 0, 0, "s3cret"},
	    {"group", P, PASSWORDFILE_OPEN_MODE, "its group or others may read or change it (mode 0640)"},
	    {"others", P, PASSWORDFILE_OPEN_MODE, "its group or others may read or change it (mode 0602)"},
	    {"grouplink", P, PASSWORDFILE_OPEN_MODE, "its group or others may read or change it (mode 0640)"},
	    {"fifo", 0, PASSWORDFILE_NOT_REGULAR, "a FIFO"},
	    {"fifolink", P, PASSWORDFILE_NOT_REGULAR, "a FIFO"},
	    {"missing", 0, PASSWORDFILE_OPEN_FAILED, strerror(ENOENT)},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.name) + " flags " + std::to_string(row.flags));
		Outcome o = readIt(dir / row.name, row.flags);
		EXPECT_EQ(o.rc, row.rc);
		if (row.rc == 0) {
			EXPECT_EQ(escaped(o.password), escaped(row.out));
			EXPECT_EQ(o.why, "unset"); // a success says nothing
		} else {
			EXPECT_EQ(o.why, row.out);
		}
		EXPECT_TRUE(o.tailZero);
	}
}

TEST_F(PasswordFile, CapacityIsTheCallers)
{
	Outcome o = readIt(dir / "plain", 0, 7);
	EXPECT_EQ(o.rc, 0);
	EXPECT_EQ(o.password, "s3cret");
	EXPECT_TRUE(o.tailZero);
	o = readIt(dir / "plain", 0, 6);
	EXPECT_EQ(o.rc, PASSWORDFILE_TOO_LONG);
	EXPECT_EQ(o.why, "the password is longer than 5 bytes");
	EXPECT_TRUE(o.tailZero);
}

TEST_F(PasswordFile, DeviceIsRefusedUnread)
{
	// /dev/zero would fill any buffer; /dev/tty, opened, could become our
	// terminal. Neither is read.
	for (const char *dev : {"/dev/zero", "/dev/null"}) {
		SCOPED_TRACE(dev);
		Outcome o = readIt(dev, 0);
		EXPECT_EQ(o.rc, PASSWORDFILE_NOT_REGULAR);
		EXPECT_EQ(o.why, "a device");
		EXPECT_TRUE(o.tailZero);
	}
}

TEST_F(PasswordFile, AnotherUsersFileOnlyWithoutTheRule)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can give a file to another user";
	ASSERT_EQ(chown((dir / "plain").c_str(), 65534, 65534), 0);
	Outcome o = readIt(dir / "plain", PASSWORDFILE_PRIVATE);
	EXPECT_EQ(o.rc, PASSWORDFILE_NOT_OURS);
	EXPECT_EQ(o.why, "belongs to another user");
	EXPECT_TRUE(o.tailZero);
	o = readIt(dir / "plain", 0);
	EXPECT_EQ(o.rc, 0);
	EXPECT_EQ(o.password, "s3cret");
}

} // namespace
