// chainpush against another local user who can reach its NSS folder: a
// module list that names their library, a journal that rewrites the
// certificate database as NSS opens it, and folders and files that others
// can write. Each refusal is one line and status 1, before NSS has opened
// anything; each table has rows that show the good case still works.
#include "chainrun.h"
#include "rows.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace zeltest;
using namespace chaintest;

namespace {

const int kNobody = 65534;
const char *const kDbFiles[] = {"cert9.db", "key4.db", "pkcs11.txt"};

bool isRoot() { return geteuid() == 0; }
bool haveSetpriv() { return system("command -v setpriv >/dev/null 2>&1") == 0; }

// ARGV run as the unprivileged user.
std::vector<std::string> asNobody(const std::vector<std::string> &argv)
{
	std::string id = std::to_string(kNobody);
	std::vector<std::string> cmd = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
	std::vector<std::string> inner = emulatedArgv(argv);
	cmd.insert(cmd.end(), inner.begin(), inner.end());
	return cmd;
}

// Where a folder that the user works in can go; empty when it reaches
// neither TMPDIR nor /tmp.
std::string nobodysBase() { return reachableTempBase(kNobody, kNobody); }
const char kNoBase[] = "user 65534 reaches neither TMPDIR nor /tmp";

void giveTo(const std::string &path, int uid)
{
	ASSERT_EQ(lchown(path.c_str(), (uid_t)uid, (gid_t)uid), 0) << path;
}

// The internal database of ALG copied into FOLDER, files 0600.
void copyDb(const std::string &alg, const std::string &folder)
{
	const std::string &from = Fixtures::get().internalDb(alg, Cas::All);
	for (const char *name : kDbFiles)
		writeFile(folder + "/" + name, readFile(from + "/" + name));
}

// What a run on the internal database of ALG prints and hands over.
struct Good {
	std::string out, item;
};
const Good &goodRun(const std::string &alg)
{
	static std::map<std::string, Good> done;
	auto it = done.find(alg);
	if (it != done.end())
		return it->second;
	const std::string &db = Fixtures::get().internalDb(alg, Cas::All);
	std::vector<Entry> chain = exportChain(db, {{"Server-Cert", serverSubject(alg)},
	    {intNick(alg), intSubject(alg)}, {rootNick(alg), rootSubject(alg)}});
	std::string pem = Fixtures::get().exportCert(db, "Server-Cert", true);
	return done[alg] = {expectedOut(pem, chain), chainItem(expectedBlob(chain))};
}

// chainpush in FOLDER: handed over as on the ec database when WHY is
// empty, else refused with the one line WHY.
void expectRun(const std::string &folder, const std::string &why,
    const std::vector<std::string> &env = {})
{
	Outcome o = pushFake(folder, {"-U", "U"}, env);
	if (why.empty()) {
		EXPECT_EQ(o.r.err, "");
		EXPECT_EQ(o.r.status, 0);
		EXPECT_EQ(o.r.out, goodRun("ec").out) << escaped(o.r.out);
		EXPECT_EQ(o.item, goodRun("ec").item);
	} else {
		EXPECT_EQ(o.r.err, why + "\n");
		EXPECT_EQ(o.r.status, 1);
		EXPECT_EQ(o.r.out, "");
		EXPECT_EQ(o.item, "");
	}
}

// Who owns and who may write the NSS folder and each folder above it.
TEST(NssFolder, FoldersThatOthersCanChangeAreRefused)
{
	const std::string writable = "NSS folder is writable by other users";
	const std::string above = "a folder above the NSS folder is writable by other users";
	const std::string foreign = "NSS folder belongs to another user";
	const struct {
		const char *what;
		mode_t upMode, folderMode;
		int upOwner, folderOwner; // -1: ours
		std::string why;          // empty: handed over
	} rows[] = {
	    {"private", 0700, 0700, -1, -1, ""},
	    {"readable by all", 0755, 0755, -1, -1, ""},
	    {"group may write", 0755, 0770, -1, -1, writable},
	    {"others may write", 0755, 0703, -1, -1, writable},
	    {"sticky, all may write", 0755, 01777, -1, -1, writable},
	    {"folder above: all may write", 0777, 0755, -1, -1, above},
	    {"folder above: group may write", 0775, 0755, -1, -1, above},
	    {"folder above: sticky", 01777, 0755, -1, -1, ""},
	    {"folder of another user", 0755, 0755, -1, kNobody, foreign},
	    {"folder above of another user", 0755, 0755, kNobody, -1, above},
	};
	eachRow(rows, [&](const auto &row) {
		if ((row.upOwner >= 0 || row.folderOwner >= 0) && !isRoot()) {
			printf("row \"%s\" skipped: giving a folder to another user needs root\n", row.what);
			return;
		}
		TempDir t;
		std::string up = t / "up", folder = up + "/nss";
		ASSERT_EQ(mkdir(up.c_str(), 0700), 0);
		ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
		copyDb("ec", folder);
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		ASSERT_EQ(chmod(up.c_str(), row.upMode), 0);
		if (row.folderOwner >= 0)
			giveTo(folder, row.folderOwner);
		if (row.upOwner >= 0)
			giveTo(up, row.upOwner);
		expectRun(folder, row.why);
	});
}

// Each file that NSS or SQLite reads in the folder, of the wrong owner,
// mode or kind.
TEST(NssFolder, FilesThatOthersCanChangeAreRefused)
{
	auto chmodTo = [](mode_t mode) {
		return [=](const std::string &p) { ASSERT_EQ(chmod(p.c_str(), mode), 0); };
	};
	auto foreignFile = [](const std::string &p) {
		if (!fileExists(p))
			writeFile(p, "");
		giveTo(p, kNobody);
	};
	auto newFile = [](mode_t mode) {
		return [=](const std::string &p) {
			writeFile(p, "");
			ASSERT_EQ(chmod(p.c_str(), mode), 0);
		};
	};
	const struct {
		const char *what;
		const char *name;
		std::function<void(const std::string &)> make;
		bool needsRoot;
		std::string why; // after "NSS file NAME "; empty: handed over
	} rows[] = {
	    {"root's databases, module list readable by all", "pkcs11.txt", chmodTo(0644), false, ""},
	    {"module list of another user", "pkcs11.txt", foreignFile, true, "belongs to another user"},
	    {"module list writable by the group", "pkcs11.txt", chmodTo(0620), false,
	        "is writable by other users"},
	    {"certificate database writable by others", "cert9.db", chmodTo(0602), false,
	        "is writable by other users"},
	    {"key database of another user", "key4.db", foreignFile, true, "belongs to another user"},
	    {"journal of another user", "cert9.db-journal", foreignFile, true,
	        "belongs to another user"},
	    {"write-ahead log writable by others", "key4.db-wal", newFile(0606), false,
	        "is writable by other users"},
	    {"shared-memory index of another user", "cert9.db-shm", foreignFile, true,
	        "belongs to another user"},
	    {"legacy certificate database of another user", "cert8.db", foreignFile, true,
	        "belongs to another user"},
	    {"legacy module list: a symbolic link to our own file", "secmod.db",
	        [](const std::string &p) {
		        writeFile(p + ".real", "");
		        ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
	        },
	        false, "is not a regular file"},
	    {"legacy key database: a FIFO", "key3.db",
	        [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false,
	        "is not a regular file"},
	    {"module list: a folder", "pkcs11.txt",
	        [](const std::string &p) {
		        ASSERT_EQ(unlink(p.c_str()), 0);
		        ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
	        },
	        false, "is not a regular file"},
	    {"module list: a hard link to another user's file", "pkcs11.txt",
	        [](const std::string &p) {
		        std::string theirs = p + ".theirs";
		        writeFile(theirs, readFile(p));
		        giveTo(theirs, kNobody);
		        ASSERT_EQ(unlink(p.c_str()), 0);
		        ASSERT_EQ(link(theirs.c_str(), p.c_str()), 0);
	        },
	        true, "belongs to another user"},
	};
	eachRow(rows, [&](const auto &row) {
		if (row.needsRoot && !isRoot()) {
			printf("row \"%s\" skipped: a file of another user needs root\n", row.what);
			return;
		}
		TempDir t;
		std::string folder = t / "nss";
		ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
		copyDb("ec", folder);
		row.make(folder + "/" + row.name);
		expectRun(folder, row.why.empty() ? "" : "NSS file " + std::string(row.name) + " " + row.why);
	});
}

// A module list names libraries that NSS loads into chainpush, root's
// process: another user's list is never read. The control row shows that
// a list of root's own does load what it names.
TEST(NssFolder, ModuleListOfAnotherUserLoadsNothing)
{
	if (!isRoot() || !haveSetpriv())
		GTEST_SKIP() << "needs root and setpriv: a user to write the list";
	const std::string base = nobodysBase();
	if (base.empty())
		GTEST_SKIP() << kNoBase;
	TempDir t(base);
	ASSERT_EQ(chmod(t.path().c_str(), 0755), 0); // the user may reach the folders inside
	std::string theirs = t / "theirs";
	ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
	giveTo(theirs, kNobody);
	const std::string &from = Fixtures::get().internalDb("ec", Cas::All);
	std::string list = readFile(from + "/pkcs11.txt") + "library=" + testBin("libplantedmodule.so") +
	                   "\nname=planted\n\n";
	RunOptions feed;
	feed.input = list;
	ASSERT_EQ(run(asNobody({"/bin/sh", "-c", "cat > " + shellQuoted(theirs + "/pkcs11.txt")}), feed).status, 0);

	const struct {
		const char *what;
		int folderOwner;  // the NSS folder's
		mode_t folderMode;
		bool byNobody;    // the user puts the list in, else root copies it
		std::string why;  // empty: the list is root's own, and is read
	} rows[] = {
	    {"in a folder of the user's", kNobody, 0755, true, "NSS folder belongs to another user"},
	    {"moved over root's in a folder the group may write", 0, 0770, true,
	        "NSS folder is writable by other users"},
	    {"root's own list", 0, 0755, false, ""},
	};
	eachRow(rows, [&](const auto &row) {
		TempDir d(base);
		ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
		std::string folder = d / "nss";
		ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
		copyDb("ec", folder);
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		// Owner, or group for the folder the group may write.
		ASSERT_EQ(chown(folder.c_str(), (uid_t)row.folderOwner, (gid_t)kNobody), 0);
		if (row.byNobody) {
			ASSERT_EQ(run(asNobody({"mv", "-f", theirs + "/pkcs11.txt", folder + "/pkcs11.txt"}))
			              .status, 0);
			ASSERT_EQ(run(asNobody({"cp", folder + "/pkcs11.txt", theirs + "/pkcs11.txt"})).status,
			    0);
		} else {
			writeFile(folder + "/pkcs11.txt", list);
		}
		std::string marker = d / "loaded";
		Outcome o = pushFake(folder, {"-U", "U"}, {"PLANTED_MARKER=" + marker});
		if (!row.why.empty()) {
			EXPECT_EQ(o.r.err, row.why + "\n");
			EXPECT_EQ(o.r.status, 1);
			EXPECT_EQ(o.r.out, "");
			EXPECT_FALSE(fileExists(marker)) << "the user's library ran as root";
		} else {
			EXPECT_TRUE(fileExists(marker)) << "the list was not read: the rows show nothing";
		}
	});
}

// A hot journal beside cert9.db is played back as NSS opens the database:
// the journal made here is a real one, and puts the certificates of the
// rsa database in place of root's ec ones. Another user's journal is never
// played back; the control row shows that root's own is.
TEST(NssFolder, JournalOfAnotherUserIsNeverPlayedBack)
{
	if (!isRoot())
		GTEST_SKIP() << "needs root: a journal of another user";
	// The user plants through the folder: it must reach it.
	const std::string base = nobodysBase();
	TempDir t(base.empty() ? "/tmp" : base);
	ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
	std::string theirs = t / "theirs";
	ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
	copyDb("rsa", theirs);
	RunResult r = run({testBin("hotjournal"), theirs + "/cert9.db"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string journal = readFile(theirs + "/cert9.db-journal");
	ASSERT_FALSE(journal.empty());
	writeFile(theirs + "/cert9.db-journal", journal, 0644);
	giveTo(theirs, kNobody);
	giveTo(theirs + "/cert9.db-journal", kNobody);

	const struct {
		const char *what;
		mode_t folderMode;
		bool byNobody;   // planted by the user through the folder
		int owner;       // else: copied in by root, given to this uid
		std::string why; // empty: root's own journal, played back
	} rows[] = {
	    {"planted in a sticky folder all may write", 01777, true, -1,
	        "NSS folder is writable by other users"},
	    {"another user's journal in a private folder", 0700, false, kNobody,
	        "NSS file cert9.db-journal belongs to another user"},
	    {"root's own journal (played back)", 0700, false, 0, ""},
	};
	eachRow(rows, [&](const auto &row) {
		if (row.byNobody && !haveSetpriv()) {
			printf("row \"%s\" skipped: no setpriv to act as another user\n", row.what);
			return;
		}
		if (row.byNobody && base.empty()) {
			printf("row \"%s\" skipped: %s\n", row.what, kNoBase);
			return;
		}
		std::string folder = t / "nss";
		ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
		copyDb("ec", folder);
		const std::string db = readFile(folder + "/cert9.db");
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		std::string planted = folder + "/cert9.db-journal";
		if (row.byNobody) {
			ASSERT_EQ(run(asNobody({"cp", theirs + "/cert9.db-journal", planted})).status, 0);
		} else {
			writeFile(planted, journal);
			giveTo(planted, row.owner);
		}

		Outcome o = pushFake(folder, {"-U", "U"});
		if (!row.why.empty()) {
			EXPECT_EQ(o.r.err, row.why + "\n");
			EXPECT_EQ(o.r.status, 1);
			EXPECT_EQ(o.item, "");
			EXPECT_TRUE(readFile(folder + "/cert9.db") == db) << "the database changed";
			EXPECT_TRUE(fileExists(planted)) << "the journal went";
		} else {
			EXPECT_EQ(o.r.err, "");
			EXPECT_EQ(o.r.status, 0);
			EXPECT_EQ(o.item, goodRun("rsa").item) << "the journal was not played back";
			EXPECT_FALSE(fileExists(planted));
		}
		removeTree(folder);
	});
}

// The caller's own folder and files pass for a caller who is not root:
// the databases open, and the run goes as far as the device.
TEST(NssFolder, CallersOwnFolderIsAccepted)
{
	if (!isRoot() || !haveSetpriv())
		GTEST_SKIP() << "needs root and setpriv: a user to run chainpush as";
	const std::string base = nobodysBase();
	if (base.empty())
		GTEST_SKIP() << kNoBase;
	std::string noEmulator = emulatorUnreachableBy(kNobody, kNobody);
	if (!noEmulator.empty())
		GTEST_SKIP() << noEmulator;
	TempDir t(base);
	ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
	// The checkout may lie in a folder only root may enter.
	std::string chainpush = programFor(kNobody, kNobody, binPath("chainpush"), t.path());
	std::string folder = t / "nss";
	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
	copyDb("ec", folder);
	for (const char *name : kDbFiles)
		giveTo(folder + "/" + name, kNobody);
	giveTo(folder, kNobody);
	RunOptions opt = Fixtures::nssOptions(folder);
	opt.env.push_back(kChainpushAsan);
	opt.emulate = false; // asNobody puts the emulator in
	RunResult r = run(asNobody({chainpush, "-R", kRealm, "-U", "U"}), opt);
	EXPECT_EQ(r.out, goodRun("ec").out) << escaped(r.out);
	// No device on this host for the user: the listing is whole, the
	// hand-off fails.
	EXPECT_EQ(r.err.rfind("ioctl failure: ", 0), 0u) << r.err;
	EXPECT_EQ(r.status, 1);
}

} // namespace
