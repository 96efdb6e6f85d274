// The store against hostile local users and a broken environment: files
// of the wrong kind at the store's path, folders that others can write,
// a journal planted beside the store, and password derivations that would
// make a login run for hours. Each class is one table, run through the
// library and through the programs (kvadm, privpush) as a user meets them.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <keyvault.h>

#include "keystore.h"

using zeltest::KeyStore;

namespace {

const int kNobody = 65534;

// crypto_init on the store at PATH: its status.
int libraryOpen(const std::string &path)
{
	setenv("KEYVAULT_STORE", path.c_str(), 1);
	crypto_handle_t h = nullptr;
	int rc = crypto_init(&h);
	if (rc == 0)
		crypto_fini(h);
	return rc;
}

zeltest::RunResult kvadmOn(const std::string &path, const std::vector<std::string> &args,
    const std::string &input = "")
{
	std::vector<std::string> argv = {zeltest::binPath("kvadm"), "-s", path};
	argv.insert(argv.end(), args.begin(), args.end());
	zeltest::RunOptions opt;
	opt.input = input;
	opt.env = {std::string("KEYVAULT_KDF=") + zeltest::kTestKdf};
	opt.newSession = true;
	opt.timeoutSec = 20; // a hang is a failure, not a stuck suite
	return zeltest::run(argv, opt);
}

zeltest::RunResult privpushOn(const std::string &path, const std::string &user, int timeoutSec = 20)
{
	zeltest::RunOptions opt;
	opt.env = {"KEYVAULT_STORE=" + path};
	opt.newSession = true;
	opt.timeoutSec = timeoutSec;
	return zeltest::run({zeltest::binPath("privpush"), "-R", "prod", "-U", user, "-P", "pw"}, opt);
}

// A store in FOLDER (made 0700 for the making) with realm prod and the
// user alice, password "pw".
std::string makeStore(const std::string &folder)
{
	mkdir(folder.c_str(), 0700);
	std::string path = folder + "/keyvault.db";
	EXPECT_EQ(kvadmOn(path, {"init"}).status, 0);
	EXPECT_EQ(kvadmOn(path, {"realm-add", "--default", "prod"}).status, 0);
	EXPECT_EQ(kvadmOn(path, {"user-add", "--password-stdin", "prod", "alice"}, "pw\n").status, 0);
	return path;
}

bool isRoot()
{
	return geteuid() == 0;
}

// A FIFO would block an open for reading until a writer comes, a device
// may do anything on open: neither is opened, and neither is a store.
TEST(KvFileKinds, WrongKindsAtTheStorePathAreRefusedWithoutWaiting)
{
	zeltest::TempDir t;
	ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
	ASSERT_EQ(mkdir((t / "dir").c_str(), 0700), 0);
	ASSERT_EQ(symlink("/dev/null", (t / "link").c_str()), 0);
	const struct {
		std::string path;
		int rc;
		std::string why;
	} rows[] = {
		{t / "fifo", EBADMSG, "not a regular file"},
		{t / "dir", EBADMSG, "not a regular file"},
		{"/dev/null", EBADMSG, "not a regular file"}, // a device node
		{t / "link", ELOOP, strerror(ELOOP)},         // never followed
		{t / "dir/", EBADMSG, "not a regular file"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.path);
		EXPECT_EQ(libraryOpen(row.path), row.rc);
		zeltest::RunResult r = kvadmOn(row.path, {"list"});
		EXPECT_EQ(r.err, "kvadm: " + row.path + ": " + row.why + "\n");
		EXPECT_EQ(r.status, 1);
		r = kvadmOn(row.path, {"realm-add", "x"});
		EXPECT_EQ(r.err, "kvadm: " + row.path + ": " + row.why + "\n");
		EXPECT_EQ(r.status, 1);
		r = privpushOn(row.path, "alice");
		EXPECT_EQ(r.err, std::string("crypto_init: ") + strerror(row.rc) + "\n");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.status, 1);
	}
}

// Who can write the store's folder, and each folder above it.
TEST(KvFolderTrust, FoldersThatOthersCanWriteAreRefused)
{
	const std::string other = "store folder is writable by other users";
	const std::string above = "a folder above the store is writable by other users";
	const std::string foreign = "store folder belongs to another user";
	const struct {
		const char *what;
		mode_t upMode, folderMode;
		int upOwner, folderOwner; // -1: ours
		std::string why;          // empty: accepted
	} rows[] = {
		{"private", 0700, 0700, -1, -1, ""},
		{"readable by all", 0755, 0755, -1, -1, ""},
		{"group may write", 0755, 0770, -1, -1, other},
		{"others may write", 0755, 0703, -1, -1, other},
		{"sticky, all may write", 0755, 01777, -1, -1, other},
		{"folder above: all may write", 0777, 0700, -1, -1, above},
		{"folder above: sticky", 01777, 0700, -1, -1, ""},
		{"folder of another user", 0755, 0755, -1, kNobody, foreign},
		{"folder above of another user", 0755, 0700, kNobody, -1, above},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		if ((row.upOwner >= 0 || row.folderOwner >= 0) && !isRoot()) {
			printf("row \"%s\" skipped: giving a folder to another user needs root\n", row.what);
			continue;
		}
		zeltest::TempDir t;
		std::string up = t / "up", folder = up + "/keys";
		ASSERT_EQ(mkdir(up.c_str(), 0700), 0);
		std::string path = makeStore(folder);
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		ASSERT_EQ(chmod(up.c_str(), row.upMode), 0);
		if (row.folderOwner >= 0) {
			ASSERT_EQ(chown(folder.c_str(), (uid_t)row.folderOwner, (gid_t)row.folderOwner), 0);
		}
		if (row.upOwner >= 0) {
			ASSERT_EQ(chown(up.c_str(), (uid_t)row.upOwner, (gid_t)row.upOwner), 0);
		}

		EXPECT_EQ(libraryOpen(path), row.why.empty() ? 0 : EACCES);
		zeltest::RunResult r = kvadmOn(path, {"list"});
		EXPECT_EQ(r.err, row.why.empty() ? "" : "kvadm: " + path + ": " + row.why + "\n");
		EXPECT_EQ(r.status, row.why.empty() ? 0 : 1);
		r = privpushOn(path, "alice");
		if (!row.why.empty()) {
			EXPECT_EQ(r.err, std::string("crypto_init: ") + strerror(EACCES) + "\n");
			EXPECT_EQ(r.status, 1);
		}
		// A new store is not made where it would be refused.
		r = kvadmOn(folder + "/new.db", {"init"});
		EXPECT_EQ(r.err, row.why.empty() ? "" : "kvadm: " + folder + "/new.db: " + row.why + "\n");
		EXPECT_EQ(r.status, row.why.empty() ? 0 : 1);
	}
}

// Whoever may plant "<store>-journal" may rewrite the store through the
// next opener that can write it: root's kvadm list rolls a hot journal
// back as it opens. The journal made here is a real one: it puts back a
// copy of the store with the realm "evil" added.
TEST(KvFolderTrust, JournalOfAnotherUserIsNeverPlayedBack)
{
	if (!isRoot())
		GTEST_SKIP() << "needs root: a journal of another user, and a user to plant it";
	// The user plants through the folder: it must reach it, wherever
	// TMPDIR lies.
	const std::string base = zeltest::reachableTempBase(kNobody, kNobody);
	zeltest::TempDir t(base.empty() ? "/tmp" : base);
	ASSERT_EQ(chmod(t.path().c_str(), 0755), 0); // others may reach the folders inside
	std::string path = makeStore(t / "shared");
	std::string copy = t / "attacker.db";
	struct stat storeStat;
	ASSERT_EQ(stat(path.c_str(), &storeStat), 0);
	zeltest::writeFile(copy, zeltest::readFile(path), storeStat.st_mode & 07777);
	ASSERT_EQ(kvadmOn(copy, {"realm-add", "evil"}).status, 0);
	zeltest::RunResult r = zeltest::run({zeltest::testBin("kvtamper"), "--hot-journal", copy});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string journal = zeltest::readFile(copy + "-journal");
	ASSERT_FALSE(journal.empty());
	ASSERT_EQ(chmod((copy + "-journal").c_str(), 0644), 0);
	const std::string store = zeltest::readFile(path);
	const std::string planted = path + "-journal";
	bool haveSetpriv = system("command -v setpriv >/dev/null 2>&1") == 0;

	const struct {
		const char *what;
		mode_t folderMode;
		bool byNobody;  // planted by an unprivileged user through the folder
		int owner;      // else: copied in by root, given to this uid
		std::string why; // empty: the store's owner's journal, played back
	} rows[] = {
		{"planted in a sticky folder all may write", 01777, true, -1, "store folder is writable by other users"},
		{"another user's journal in a private folder", 0700, false, kNobody,
		    "journal beside the store is not its owner's"},
		{"the owner's own journal (played back)", 0700, false, 0, ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		zeltest::writeFile(path, store);
		ASSERT_EQ(chmod((t / "shared").c_str(), row.folderMode), 0);
		if (row.byNobody) {
			if (!haveSetpriv) {
				printf("row \"%s\" skipped: no setpriv to act as another user\n", row.what);
				continue;
			}
			if (base.empty()) {
				printf("row \"%s\" skipped: user %d reaches neither TMPDIR nor /tmp\n", row.what,
				    kNobody);
				continue;
			}
			std::string uid = std::to_string(kNobody);
			r = zeltest::run({"setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "cp",
			    copy + "-journal", planted});
			ASSERT_EQ(r.status, 0) << r.err;
		} else {
			zeltest::writeFile(planted, journal);
			ASSERT_EQ(chown(planted.c_str(), (uid_t)row.owner, (gid_t)row.owner), 0);
		}
		struct stat st;
		ASSERT_EQ(stat(planted.c_str(), &st), 0);
		ASSERT_EQ(st.st_uid, row.byNobody ? (uid_t)kNobody : (uid_t)row.owner);

		if (!row.why.empty()) {
			EXPECT_EQ(libraryOpen(path), EACCES);
			for (const std::vector<std::string> &cmd :
			    {std::vector<std::string>{"list"}, std::vector<std::string>{"realm-add", "x"}}) {
				r = kvadmOn(path, cmd);
				EXPECT_EQ(r.err, "kvadm: " + path + ": " + row.why + "\n") << cmd[0];
				EXPECT_EQ(r.status, 1);
			}
			EXPECT_TRUE(zeltest::readFile(path) == store) << "the store changed";
			EXPECT_TRUE(zeltest::fileExists(planted)) << "the journal went";
		} else {
			r = kvadmOn(path, {"list"});
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_NE(r.out.find("realm 2 \"evil\""), std::string::npos) << r.out;
			EXPECT_FALSE(zeltest::fileExists(planted));
		}
		unlink(planted.c_str());
	}
}

// The cost of a login is capped: a parameter text above the cap is
// refused when a user is added, and a stored row above it (a hostile or
// damaged one) fails at once, without a derivation that would take hours.
TEST(KvKdfCost, DerivationsAboveTheCapAreRefusedAndNeverRun)
{
	const std::string costly = "costs more than a login may (scrypt: N*R*P at most 4194304; "
	                           "pbkdf2: at most 5000000 iterations)";
	const std::string bad = " (scrypt[:N:R:P] or pbkdf2[:ITERATIONS])";
	const struct {
		std::string spec;
		std::string err; // empty: added
	} rows[] = {
		{"scrypt:32768:1:1", ""},
		{"scrypt:65536:2:1", ""},
		{"pbkdf2:1000", ""},
		{"scrypt:65536:1:1", "bad password derivation \"scrypt:65536:1:1\"" + bad}, // N < 2^(16r)
		{"scrypt:1048576:8:1", "password derivation \"scrypt:1048576:8:1\" " + costly},
		{"scrypt:16384:1:1048576", "password derivation \"scrypt:16384:1:1048576\" " + costly},
		{"pbkdf2:5000001", "password derivation \"pbkdf2:5000001\" " + costly},
		{"pbkdf2:0", "bad password derivation \"pbkdf2:0\"" + bad},
	};
	KeyStore s;
	s.ok({"realm-add", "--default", "prod"});
	int n = 0;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.spec);
		std::string user = "u" + std::to_string(n++);
		zeltest::RunResult r = kvadmOn(s.path(), {"user-add", "--password-stdin", "--kdf", row.spec, "prod", user}, "pw\n");
		EXPECT_EQ(r.err, row.err.empty() ? "" : "kvadm: " + row.err + "\n");
		EXPECT_EQ(r.status, row.err.empty() ? 0 : 1);
	}

	// Rows written behind kvadm's back: alice's is the store's first user,
	// whose parameters an unknown name borrows.
	KeyStore h;
	h.ok({"realm-add", "--default", "prod"});
	h.ok({"user-add", "--password-stdin", "prod", "alice"}, "pw\n");
	h.ok({"user-add", "--password-stdin", "prod", "bob"}, "pw\n");
	for (const std::string hostile : {"scrypt:16384:1:1048576", "pbkdf2:4000000000", "scrypt:65536:1:1"}) {
		SCOPED_TRACE(hostile);
		zeltest::RunResult r = zeltest::run({zeltest::testBin("kvtamper"), "--kdf", h.path(), "alice", hostile});
		ASSERT_EQ(r.status, 0) << r.err;
		r = privpushOn(h.path(), "alice");
		EXPECT_EQ(r.err, std::string("crypto_login: ") + strerror(EBADMSG) + "\n");
		EXPECT_EQ(r.status, 1);
		r = kvadmOn(h.path(), {"key-add", "--password-stdin", "prod", "alice", "a=uint32:1"}, "pw\n");
		EXPECT_EQ(r.err, "kvadm: user \"alice\" in realm 1 \"prod\": damaged record\n");
		EXPECT_EQ(r.status, 1);
		// Bob's row is sound: his login goes on as before.
		r = privpushOn(h.path(), "bob");
		EXPECT_EQ(r.status, 0) << r.err;
	}
	// An unknown name derives at the defaults instead of alice's hours,
	// and is refused. (The defaults take a while under an emulator.)
	ASSERT_EQ(zeltest::run({zeltest::testBin("kvtamper"), "--kdf", h.path(), "alice", "scrypt:16384:1:1048576"}).status, 0);
	zeltest::RunResult r = privpushOn(h.path(), "mallory", 120);
	EXPECT_EQ(r.err, std::string("crypto_login: ") + strerror(EACCES) + "\n");
	EXPECT_EQ(r.status, 1);
}

} // namespace
