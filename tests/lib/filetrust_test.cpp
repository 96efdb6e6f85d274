// Whether anyone but the user and root could change what a program reads
// from a folder: the folder, every folder above it, and the file.
#include "filetrust.h"

#include "proc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

const uid_t kOther = 4242; // a user who is neither we nor root

class FileTrust : public ::testing::Test {
protected:
	void SetUp() override
	{
		top = tmp / "top";
		ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
		// The folders above the temporary folder are the machine's: the
		// rows build below a private folder and need those to pass. Only
		// when they plainly do not is the test skipped; otherwise a verdict
		// other than OK is the fault under test.
		if (!chainLooksTrusted(top))
			GTEST_SKIP() << "a folder above " << tmp.path() << " is not trusted here";
		ASSERT_EQ(verdictOf(top), FILETRUST_OK);
	}

	// Each folder of PATH's real path, by name: root's or ours, and
	// writable only by its owner unless sticky.
	static bool chainLooksTrusted(const std::string &path)
	{
		char *real = realpath(path.c_str(), nullptr);
		if (real == nullptr)
			return false;
		std::string at = real;
		free(real);
		for (;;) {
			struct stat st;
			if (stat(at.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != getuid()) ||
			    ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0))
				return false;
			if (at == "/")
				return true;
			size_t slash = at.rfind('/');
			at = slash == 0 ? "/" : at.substr(0, slash);
		}
	}

	// Makes the folders of CHAIN below BASE (top by default) with these
	// modes, in order, and returns the last one's path.
	std::string makeChain(const std::vector<std::pair<std::string, mode_t>> &chain,
	    std::string base = "")
	{
		std::string at = base.empty() ? top : base;
		for (const auto &[name, mode] : chain) {
			at += "/" + name;
			EXPECT_EQ(mkdir(at.c_str(), 0700), 0) << at;
			EXPECT_EQ(chmod(at.c_str(), mode), 0) << at;
		}
		return at;
	}

	// top/d, 0700, holding a file of one byte for each of FILES, with its
	// mode; *FD is the folder opened.
	std::string folderWith(const std::vector<std::pair<std::string, mode_t>> &files, int *fd)
	{
		std::string d = makeChain({{"d", 0700}});
		for (const auto &[name, mode] : files)
			writeFile(d + "/" + name, "x", mode);
		*fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		EXPECT_GE(*fd, 0) << d;
		return d;
	}

	static filetrust_verdict verdictOf(const std::string &path, uid_t user = getuid())
	{
		int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		EXPECT_GE(fd, 0) << path;
		filetrust_verdict v = filetrust_folder(fd, user);
		close(fd);
		return v;
	}

	TempDir tmp;
	std::string top;
};

TEST_F(FileTrust, FolderAndEachFolderAbove)
{
	const struct {
		const char *what;
		std::vector<std::pair<std::string, mode_t>> chain; // top/a/b...: the last is judged
		filetrust_verdict want;
	} rows[] = {
	    {"private", {{"a", 0700}}, FILETRUST_OK},
	    {"readable by all", {{"a", 0755}}, FILETRUST_OK},
	    {"group may write it", {{"a", 0770}}, FILETRUST_WRITABLE},
	    {"others may write it", {{"a", 0703}}, FILETRUST_WRITABLE},
	    // Sticky keeps others from swapping entries, not from adding one.
	    {"sticky, all may write", {{"a", 01777}}, FILETRUST_WRITABLE},
	    {"below a sticky /tmp-like folder", {{"t", 01777}, {"a", 0700}}, FILETRUST_OK},
	    {"below a folder the group may write", {{"g", 0770}, {"a", 0700}}, FILETRUST_ABOVE},
	    {"below one all may write", {{"w", 0777}, {"a", 0700}}, FILETRUST_ABOVE},
	    {"two above", {{"w", 0777}, {"b", 0755}, {"a", 0700}}, FILETRUST_ABOVE},
	    {"sticky but group-writable, two above", {{"t", 01770}, {"b", 0755}, {"a", 0700}}, FILETRUST_OK},
	};
	int n = 0;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		// Each row in a private folder of its own.
		std::string base = makeChain({{"row" + std::to_string(n++), 0700}});
		EXPECT_EQ(verdictOf(makeChain(row.chain, base)), row.want);
	}
}

TEST_F(FileTrust, OwnersOfTheFolderAndAbove)
{
	if (getuid() != 0)
		GTEST_SKIP() << "giving a folder to another user takes root";
	std::string b = makeChain({{"a", 0755}, {"b", 0700}});
	std::string a = top + "/a";
	EXPECT_EQ(verdictOf(b), FILETRUST_OK);
	ASSERT_EQ(chown(b.c_str(), kOther, 0), 0);
	EXPECT_EQ(verdictOf(b), FILETRUST_FOREIGN);
	EXPECT_EQ(verdictOf(b, kOther), FILETRUST_OK); // it is that user's
	// Root's folder below another user's: that user could swap it.
	ASSERT_EQ(chown(b.c_str(), 0, 0), 0);
	ASSERT_EQ(chown(a.c_str(), kOther, 0), 0);
	EXPECT_EQ(verdictOf(b), FILETRUST_ABOVE);
	EXPECT_EQ(verdictOf(b, kOther), FILETRUST_OK);
}

TEST_F(FileTrust, JudgesTheFolderWhereItIsNow)
{
	// The descriptor's folder is judged where ".." leads from it now, not
	// where its path pointed when it was opened.
	makeChain({{"a", 0700}, {"b", 0700}});
	makeChain({{"w", 0777}});
	int fd = open((top + "/a/b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(filetrust_folder(fd, getuid()), FILETRUST_OK);
	ASSERT_EQ(rename((top + "/a/b").c_str(), (top + "/w/b").c_str()), 0);
	EXPECT_EQ(filetrust_folder(fd, getuid()), FILETRUST_ABOVE);
	close(fd);
}

TEST_F(FileTrust, FilesInTheFolder)
{
	int fd;
	std::string d = folderWith({{"ok", 0600}, {"readable", 0644}, {"group", 0620}, {"other", 0602}}, &fd);
	ASSERT_EQ(symlink("ok", (d + "/link").c_str()), 0);
	ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
	ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
	const struct {
		const char *name;
		filetrust_verdict want;
	} rows[] = {
	    {"ok", FILETRUST_OK},
	    {"readable", FILETRUST_OK},
	    {"group", FILETRUST_WRITABLE},
	    {"other", FILETRUST_WRITABLE},
	    {"link", FILETRUST_KIND}, // refused, not followed to "ok"
	    {"sub", FILETRUST_KIND},
	    {"fifo", FILETRUST_KIND},
	    {"missing", FILETRUST_ABSENT},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		EXPECT_EQ(filetrust_file(fd, row.name, getuid()), row.want);
	}
	// With FILETRUST_USER_ONLY the file must be the user's own: root's is
	// foreign then (a journal its owner's program made).
	EXPECT_EQ(filetrust_file_as(fd, "ok", getuid(), FILETRUST_USER_ONLY), FILETRUST_OK);
	EXPECT_EQ(filetrust_file_as(fd, "group", getuid(), FILETRUST_USER_ONLY), FILETRUST_WRITABLE);
	if (getuid() == 0) {
		EXPECT_EQ(filetrust_file_as(fd, "ok", kOther, 0), FILETRUST_OK);
		EXPECT_EQ(filetrust_file_as(fd, "ok", kOther, FILETRUST_USER_ONLY), FILETRUST_FOREIGN);
		ASSERT_EQ(chown((d + "/ok").c_str(), kOther, 0), 0);
		EXPECT_EQ(filetrust_file(fd, "ok", getuid()), FILETRUST_FOREIGN);
		EXPECT_EQ(filetrust_file(fd, "ok", kOther), FILETRUST_OK);
		EXPECT_EQ(filetrust_file_as(fd, "ok", kOther, FILETRUST_USER_ONLY), FILETRUST_OK);
	}
	// With FILETRUST_FOLDER the entry must be a folder, judged alone.
	EXPECT_EQ(filetrust_file_as(fd, "sub", getuid(), FILETRUST_FOLDER), FILETRUST_OK);
	EXPECT_EQ(filetrust_file_as(fd, "ok", getuid(), FILETRUST_FOLDER), FILETRUST_KIND);
	EXPECT_EQ(filetrust_file_as(fd, "link", getuid(), FILETRUST_FOLDER), FILETRUST_KIND);
	ASSERT_EQ(chmod((d + "/sub").c_str(), 0770), 0);
	EXPECT_EQ(filetrust_file_as(fd, "sub", getuid(), FILETRUST_FOLDER), FILETRUST_WRITABLE);
	if (getuid() == 0) {
		EXPECT_EQ(filetrust_file_as(fd, "sub", kOther, FILETRUST_FOLDER | FILETRUST_USER_ONLY),
		    FILETRUST_FOREIGN);
	}
	close(fd);
}

// An access list with a named user who may write: the owner's rw, the
// named user's rw, the group's nothing, the mask rw, others nothing, in
// the kernel's xattr form.
bool grantWrite(const std::string &path, uid_t who)
{
	struct [[gnu::packed]] Entry {
		uint16_t tag, perm;
		uint32_t id;
	};
	struct [[gnu::packed]] {
		uint32_t version = 2;
		Entry e[5];
	} acl;
	acl.e[0] = {0x01, 6, UINT32_MAX}; // the owner
	acl.e[1] = {0x02, 6, who};        // a named user
	acl.e[2] = {0x04, 0, UINT32_MAX}; // the owning group
	acl.e[3] = {0x10, 6, UINT32_MAX}; // the mask
	acl.e[4] = {0x20, 0, UINT32_MAX}; // others
	return setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

TEST_F(FileTrust, AccessListThatLetsAnotherUserWrite)
{
	int fd;
	std::string d = folderWith({{"f", 0600}}, &fd);
	if (!grantWrite(d + "/f", kOther))
		GTEST_SKIP() << "no access lists on this file system: " << strerror(errno);
	ASSERT_TRUE(grantWrite(d, kOther));
	// The mode's group bits are now the mask: the write shows there.
	struct stat st;
	ASSERT_EQ(stat((d + "/f").c_str(), &st), 0);
	ASSERT_EQ(st.st_mode & 07777, 0660u);
	EXPECT_EQ(filetrust_file(fd, "f", getuid()), FILETRUST_WRITABLE);
	EXPECT_EQ(filetrust_folder(fd, getuid()), FILETRUST_WRITABLE);
	close(fd);
}

TEST_F(FileTrust, FilesNamesTheOneThatFails)
{
	int fd;
	std::string d = folderWith({{"a", 0600}, {"b", 0666}}, &fd);
	const char *which = "unset";
	const char *passing[] = {"a", "absent"};
	EXPECT_EQ(filetrust_files(fd, passing, 2, getuid(), &which), FILETRUST_OK);
	EXPECT_EQ(which, nullptr);
	const char *failing[] = {"a", "b", "absent"};
	EXPECT_EQ(filetrust_files(fd, failing, 3, getuid(), &which), FILETRUST_WRITABLE);
	EXPECT_STREQ(which, "b");
	// A folder that fails is named by no file.
	ASSERT_EQ(chmod(d.c_str(), 0770), 0);
	which = "unset";
	EXPECT_EQ(filetrust_files(fd, failing, 3, getuid(), &which), FILETRUST_WRITABLE);
	EXPECT_EQ(which, nullptr);
	close(fd);
}

// The reasons that programs print after the path they refused: the kind
// follows what was judged, and a failed call says what failed.
TEST(FileTrustText, EachVerdictsReason)
{
	const struct {
		filetrust_verdict v;
		int folder;
		const char *want;
	} rows[] = {
	    {FILETRUST_FOREIGN, 1, "belongs to another user"},
	    {FILETRUST_WRITABLE, 0, "others may change it"},
	    {FILETRUST_ABOVE, 1, "a folder above it may be changed by others"},
	    {FILETRUST_KIND, 1, "not a folder"},
	    {FILETRUST_KIND, 0, "not a regular file"},
	    {FILETRUST_ABSENT, 0, "no such file"},
	};
	for (const auto &row : rows)
		EXPECT_STREQ(filetrust_text(row.v, row.folder), row.want) << row.v << " " << row.folder;
	errno = EACCES;
	EXPECT_STREQ(filetrust_text(FILETRUST_ERROR, 1), strerror(EACCES));
}

} // namespace
