// zelemu as a user meets it: a target program makes the real device calls
// under it; we check the target's output, zelemu's lines, the exit status
// and exactly what the spool kept.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "proc.h"
#include "rows.h"

using namespace zeltest;
using namespace zelemufx;

namespace {

// The payload files a target hands over, in one folder per test.
struct Payloads {
	TempDir dir;
	std::string chain = dir / "chain.bin";
	std::string key = dir / "key.bin";
	std::string chainBytes = chain3();
	std::string keyBytes = packedKey("server.key");
	std::string spool = dir / "spool";
	Payloads()
	{
		writeFile(chain, chainBytes);
		writeFile(key, keyBytes);
	}
	std::string file(const std::string &name, const std::string &bytes)
	{
		writeFile(dir / name, bytes);
		return dir / name;
	}
};

RunResult emu(const std::vector<std::string> &opts, const std::vector<std::string> &steps,
    const std::string &target = "emutarget")
{
	std::vector<std::string> argv = {binPath("zelemu")};
	argv.insert(argv.end(), opts.begin(), opts.end());
	argv.push_back("--");
	argv.push_back(testBin(target));
	argv.insert(argv.end(), steps.begin(), steps.end());
	RunOptions opt;
	opt.timeoutSec = 30;
	return run(argv, opt);
}

// A row's words, as its description: "(none)" when there are none.
std::string words(const std::vector<std::string> &a, const std::vector<std::string> &b = {})
{
	std::string out;
	for (const auto *v : {&a, &b})
		for (const std::string &w : *v)
			out += (out.empty() ? "" : " ") + escaped(w);
	return out.empty() ? "(none)" : out;
}

// Every name in the folder but the sequence counter: a temporary file left
// behind shows.
std::vector<std::string> spoolNames(const std::string &dir)
{
	std::vector<std::string> names;
	for (const std::string &name : folderNames(dir))
		if (name != ".zelemu-next")
			names.push_back(name);
	return names;
}

mode_t modeOf(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string tookChain(const std::string &blob)
{
	return "zelemu: took certificate chain (3 certificates, " + std::to_string(blob.size()) + " bytes)\n";
}

std::string tookKey(const std::string &key)
{
	return "zelemu: took private key (" + std::to_string(key.size()) + " bytes)\n";
}

TEST(Zelemu, KeepsExactlyWhatEachTargetHandsOver)
{
	for (const char *target : {"emutarget", "emutarget_static", "emutarget_asan"}) {
		Payloads p;
		RunResult r = emu({"--spool", p.spool},
		    {"open", "hand:16:" + p.chain, "open", "hand:17:" + p.key}, target);
		EXPECT_EQ(r.out, "open: ok\nhand 16: ok\nopen: ok\nhand 17: ok\n") << target;
		EXPECT_EQ(r.err, tookChain(p.chainBytes) + tookKey(p.keyBytes)) << target;
		EXPECT_EQ(r.status, 0) << target;
		EXPECT_EQ(spoolNames(p.spool), (std::vector<std::string>{"0001-16.bin", "0002-17.bin"})) << target;
		EXPECT_TRUE(readFile(p.spool + "/0001-16.bin") == p.chainBytes) << target;
		EXPECT_TRUE(readFile(p.spool + "/0002-17.bin") == p.keyBytes) << target;
		EXPECT_EQ(modeOf(p.spool), 0700u) << target;
		EXPECT_EQ(modeOf(p.spool + "/0002-17.bin"), 0600u) << target;
	}
}

TEST(Zelemu, OpensLikeADeviceNode)
{
	Payloads p;
	// Only opens are answered: stat sees what the host has at /dev/zel,
	// usually nothing, and so does an O_PATH open, which asks for the node
	// and not the driver (by openat, left to the kernel by the filter, and
	// by openat2, whose flags only we can read).
	RunResult host = run({testBin("emutarget"), "stat", "flags:010000000:0", "how:24:010000000:0:0:0"});
	ASSERT_EQ(host.out.compare(0, 6, "stat: "), 0) << escaped(host.out);
	RunResult r = emu({}, {"open", "openat", "openat2", "open-ro", "hand:16:" + p.chain,
	    "open-excl", "open-dir", "stat", "flags:010000000:0", "how:24:010000000:0:0:0"});
	EXPECT_EQ(r.out, "open: ok\nopenat: ok cloexec\nopenat2: ok\nopen-ro: ok rdonly\nhand 16: ok\n"
	                 "open-excl: File exists\nopen-dir: Not a directory\n" + host.out);
	EXPECT_EQ(r.err, tookChain(p.chainBytes));
	EXPECT_EQ(r.status, 0);
}

TEST(Zelemu, OpensFailAsTheKernelWould)
{
	// Each row under zelemu on /dev/zel, and bare on /dev/null, a real
	// character device: the same answer as the running kernel's. The
	// second column is what one kernel answered, to show what each row is
	// about; kernels differ (an unknown flag bit, say), so only the
	// running one is compared with. Flags and modes in octal.
	struct {
		const char *step;
		const char *seen;
	} rows[] = {
		{"how:24:02:0:0:0", "how: ok"},
		{"how:32:02:0:0:0", "how: ok"}, // a larger open_how, zero past the fields
		{"how:32:02:0:0:1", "how: Argument list too long"},
		{"how:16:02:0:0:0", "how: Invalid argument"},
		{"how:8192:02:0:0:0", "how: Argument list too long"},
		{"how:24:02:0:0x40:0", "how: Invalid argument"},   // unknown resolve bit
		{"how:24:02:0:0x18:0", "how: Invalid argument"},   // beneath and in-root
		{"how:24:02:0600:0:0", "how: Invalid argument"},   // a mode without O_CREAT
		{"how:24:0102:0600:0:0", "how: ok"},               // O_CREAT of what exists
		{"how:24:0102:010000:0:0", "how: Invalid argument"}, // a mode past 07777
		{"how:24:0x100000002:0:0:0", "how: Invalid argument"},
		{"how:24:01002:0:0x20:0", "how: Resource temporarily unavailable"}, // cached, O_TRUNC
		{"how:24:02:0:0x08:0", "how: Invalid cross-device link"},           // beneath
		{"how:24:02:0:0x10:0", "how: No such file or directory"},           // in-root: below our folder
		{"how:24:0200002:0:0:0", "how: Not a directory"},
		{"how:24:0200102:0600:0:0", "how: Invalid argument"}, // O_DIRECTORY with O_CREAT
		{"how:24:020200000:0600:0:0", "how: Invalid argument"}, // O_TMPFILE read-only
		{"how:24:020200002:0600:0:0", "how: Not a directory"},
		{"how:24:0302:0600:0:0", "how: File exists"},
		{"how:24:02000002:0:0:0", "how: ok cloexec"},
		{"flags:0x80000002:0", "flags: ok"}, // openat drops what it does not know
		{"flags:02:0600", "flags: ok"},
		{"flags:0200102:0600", "flags: Invalid argument"},
		{"flags:020200000:0600", "flags: Invalid argument"},
		{"flags:0302:0600", "flags: File exists"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.step) + " (one kernel answered \"" + row.seen + "\")");
		RunOptions bare;
		bare.env = {"EMUTARGET_DEV=/dev/null"};
		RunResult kernel = run({testBin("emutarget"), row.step}, bare);
		// One answer line of the step's own, or the bare run proves nothing.
		std::string word = std::string(row.step, strcspn(row.step, ":")) + ": ";
		ASSERT_EQ(kernel.out.compare(0, word.size(), word), 0) << escaped(kernel.out);
		ASSERT_EQ(std::count(kernel.out.begin(), kernel.out.end(), '\n'), 1) << escaped(kernel.out);
		ASSERT_EQ(kernel.status, 0) << escaped(kernel.err);
		RunResult r = emu({}, {row.step});
		EXPECT_EQ(r.out, kernel.out) << row.step;
		EXPECT_EQ(r.err, "") << row.step;
		EXPECT_EQ(r.status, 0) << row.step;
	}
}

// On a kernel without SECCOMP_IOCTL_NOTIF_SET_FLAGS (the launcher's
// filter) zelemu goes on and says so in a note, the one kind of line the
// test helpers drop; -q leaves it out.
TEST(Zelemu, SaysWhatTheKernelLacks)
{
	const std::string note =
	    "zelemu: note: this kernel lacks SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP; answers may be slower\n";
	Payloads p;
	for (bool quiet : {false, true}) {
		SCOPED_TRACE(quiet ? "-q" : "without -q");
		std::vector<std::string> argv = {testBin("zeloldkernel"), binPath("zelemu")};
		if (quiet)
			argv.push_back("-q");
		argv.insert(argv.end(), {"--", testBin("emutarget"), "open", "hand:16:" + p.chain});
		RunOptions opt;
		opt.keepKernelNotes = true;
		opt.timeoutSec = 30;
		RunResult r = run(argv, opt);
		EXPECT_EQ(r.out, "open: ok\nhand 16: ok\n");
		EXPECT_EQ(r.status, 0);
		if (quiet) {
			EXPECT_EQ(r.err, "");
			continue;
		}
		// Other notes may come from what this kernel lacks itself.
		EXPECT_NE(r.err.find(note), std::string::npos) << escaped(r.err);
		EXPECT_EQ(withoutKernelNotes(r.err), tookChain(p.chainBytes));
	}
}

TEST(Zelemu, AFullDescriptorTableFailsTheOpen)
{
	// Unsanitized: the leak checker needs a free descriptor at exit.
	RunResult r = emu({}, {"open", "fill", "open"}, "emutarget_static");
	EXPECT_EQ(r.out, "open: ok\nopen: Too many open files\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Zelemu, RefusesWhatTheDriverWouldRefuse)
{
	Payloads p;
	nvlist_t *nvl = keyList("server.key");
	nvlist_add_uint32(nvl, "%type", 3);
	std::string publicKey = p.file("public.bin", pack(nvl));
	nvlist_free(nvl);
	std::string trailing = p.file("trailing.bin", p.chainBytes + "x");
	std::string chainLen = std::to_string(p.chainBytes.size());
	struct {
		std::vector<std::string> opts;
		std::vector<std::string> steps;
		std::string out, err;
	} rows[] = {
		{{}, {"open", "hand:16:" + trailing}, "hand 16: Invalid argument\n",
		    "zelemu: refused item 16: Invalid argument\n"},
		{{}, {"open", "hand:17:" + publicKey}, "hand 17: Invalid argument\n",
		    "zelemu: refused item 17: Invalid argument\n"},
		{{}, {"open", "hand:18:" + p.chain}, "hand 18: Invalid argument\n",
		    "zelemu: refused item 18: Invalid argument\n"},
		{{}, {"open", "len:16:" + p.chain + ":0"}, "hand 16: Invalid argument\n",
		    "zelemu: refused item 16: Invalid argument\n"},
		{{}, {"open", "len:16:" + p.chain + ":-5"}, "hand 16: Invalid argument\n",
		    "zelemu: refused item 16: Invalid argument\n"},
		{{"--max-len", std::to_string(p.chainBytes.size() - 1)}, {"open", "hand:16:" + p.chain},
		    "hand 16: Invalid argument\n", "zelemu: refused item 16: Invalid argument\n"},
		{{}, {"open", "badptr:16:" + chainLen}, "hand 16: Bad address\n",
		    "zelemu: refused item 16: Bad address\n"},
		{{}, {"open", "cross:16:" + p.chain}, "hand 16: Bad address\n",
		    "zelemu: refused item 16: Bad address\n"},
		{{}, {"open", "badrec"}, "badrec: Bad address\n",
		    "zelemu: refused an unreadable record: Bad address\n"},
		{{"--fail", "EACCES"}, {"open", "hand:16:" + p.chain}, "hand 16: Permission denied\n",
		    "zelemu: refused item 16: Permission denied\n"},
		{{"--fail", "5"}, {"open", "hand:17:" + p.key}, "hand 17: Input/output error\n",
		    "zelemu: refused item 17: Input/output error\n"},
		{{"-q"}, {"open", "hand:16:" + trailing}, "hand 16: Invalid argument\n", ""},
		// Not our descriptor: the kernel answers as it always would.
		{{}, {"pipe", "hand:16:" + p.chain}, "hand 16: Inappropriate ioctl for device\n", ""},
		{{}, {"hand:16:" + p.chain}, "hand 16: Bad file descriptor\n", ""},
	};
	for (const auto &row : rows) {
		std::vector<std::string> opts = {"--spool", p.spool};
		opts.insert(opts.end(), row.opts.begin(), row.opts.end());
		RunResult r = emu(opts, row.steps);
		std::string what = words(row.opts, row.steps);
		EXPECT_EQ(r.out, (row.steps[0] == "open" ? "open: ok\n" : "") + row.out) << what;
		EXPECT_EQ(r.err, row.err) << what;
		EXPECT_EQ(r.status, 0) << what;
		EXPECT_TRUE(spoolNames(p.spool).empty()) << what;
	}
}

TEST(Zelemu, TakesWhatTheDriverWouldTake)
{
	// Each row's one item is kept; the sequence goes on across runs.
	Payloads p;
	std::string one = chainBlob({der("server")});
	struct {
		std::vector<std::string> opts;
		std::vector<std::string> steps;
		std::string out, err, bytes;
	} rows[] = {
		{{}, {"open", "dup", "hand:16:" + p.chain}, "open: ok\nhand 16: ok\n", tookChain(p.chainBytes), p.chainBytes},
		{{}, {"open", "edge:16:" + p.chain}, "open: ok\nhand 16: ok\n", tookChain(p.chainBytes), p.chainBytes},
		{{}, {"open", "wide:16:" + p.chain}, "open: ok\nhand 16: ok\n", tookChain(p.chainBytes), p.chainBytes},
		{{}, {"open", "hand:16:" + p.file("one.bin", one)}, "open: ok\nhand 16: ok\n",
		    "zelemu: took certificate chain (1 certificate, " + std::to_string(one.size()) + " bytes)\n", one},
		{{"--max-len", std::to_string(p.keyBytes.size())}, {"open", "hand:17:" + p.key},
		    "open: ok\nhand 17: ok\n", tookKey(p.keyBytes), p.keyBytes},
		{{"-q"}, {"open", "hand:17:" + p.key}, "open: ok\nhand 17: ok\n", "", p.keyBytes},
		{{"--sync"}, {"open", "hand:16:" + p.chain}, "open: ok\nhand 16: ok\n", tookChain(p.chainBytes), p.chainBytes},
		// Inherited across fork and exec; and opened anew in the child.
		{{}, {"open", "spawn", "hand:17:" + p.key}, "open: ok\nhand 17: ok\nchild: 0\n", tookKey(p.keyBytes), p.keyBytes},
		{{}, {"spawn", "open", "hand:17:" + p.key}, "open: ok\nhand 17: ok\nchild: 0\n", tookKey(p.keyBytes), p.keyBytes},
	};
	unsigned seq = 0;
	for (const auto &row : rows) {
		std::vector<std::string> opts = {"--spool", p.spool};
		opts.insert(opts.end(), row.opts.begin(), row.opts.end());
		RunResult r = emu(opts, row.steps);
		std::string what = words(row.opts, row.steps);
		EXPECT_EQ(r.out, row.out) << what;
		EXPECT_EQ(r.err, row.err) << what;
		EXPECT_EQ(r.status, 0) << what;
		char name[32];
		snprintf(name, sizeof name, "%04u-%s.bin", ++seq, row.steps.back().substr(5, 2).c_str());
		EXPECT_TRUE(readFile(p.spool + "/" + name) == row.bytes) << what << " " << name;
	}
	EXPECT_EQ(spoolNames(p.spool).size(), seq);
}

TEST(Zelemu, AnswersTwoThreadsAtOnce)
{
	Payloads p;
	RunResult r = emu({"--spool", p.spool}, {"threads:16:" + p.chain});
	EXPECT_EQ(r.out, "hand 16: ok\nhand 16: ok\n");
	EXPECT_EQ(r.err, tookChain(p.chainBytes) + tookChain(p.chainBytes));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(spoolNames(p.spool), (std::vector<std::string>{"0001-16.bin", "0002-16.bin"}));
	EXPECT_TRUE(readFile(p.spool + "/0002-16.bin") == p.chainBytes);
}

TEST(Zelemu, SeveralEmulatorsShareOneSpool)
{
	// Four at once, three items each: twelve numbers, none lost or twice.
	Payloads p;
	std::string one = "\"$0\" --spool \"$1\" -- \"$2\" open hand:16:\"$3\" hand:17:\"$4\" hand:16:\"$3\"";
	RunResult r = run({"/bin/sh", "-c", "for i in 1 2 3 4; do " + one + " & done; wait", binPath("zelemu"), p.spool,
	    testBin("emutarget"), p.chain, p.key});
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> names = spoolNames(p.spool);
	ASSERT_EQ(names.size(), 12u) << r.err;
	int chains = 0;
	for (size_t i = 0; i < names.size(); i++) {
		char seq[32];
		snprintf(seq, sizeof seq, "%04zu-", i + 1);
		EXPECT_EQ(names[i].substr(0, 5), seq) << names[i];
		bool chain = names[i].substr(5) == "16.bin";
		chains += chain;
		EXPECT_TRUE(readFile(p.spool + "/" + names[i]) == (chain ? p.chainBytes : p.keyBytes)) << names[i];
	}
	EXPECT_EQ(chains, 8);
}

TEST(Zelemu, NumbersGoOnFromTheFolder)
{
	// The counter file is a hint: what the folder holds decides.
	struct {
		const char *what;
		std::vector<std::string> items;
		const char *counter; // null: none
		std::string expect;
	} rows[] = {
		{"empty folder", {}, nullptr, "0001-17.bin"},
		{"items, no counter", {"0003-16.bin", "0007-16.bin"}, nullptr, "0008-17.bin"},
		{"counter not a number", {"0007-16.bin"}, "x\n", "0008-17.bin"},
		{"counter behind, other type", {"0003-16.bin", "0004-17.bin"}, "3\n", "0005-17.bin"},
		{"counter ahead", {"0002-16.bin"}, "20\n", "0020-17.bin"},
		{"past four digits", {"9999-16.bin"}, nullptr, "10000-17.bin"},
		{"past nine digits", {"999999999-16.bin"}, nullptr, "1000000000-17.bin"},
		{"ten digits", {"1000000000-16.bin", "0005-16.bin"}, nullptr, "1000000001-17.bin"},
	};
	for (const auto &row : rows) {
		Payloads p;
		mkdir(p.spool.c_str(), 0700);
		for (const std::string &name : row.items)
			writeFile(p.spool + "/" + name, "x");
		if (row.counter)
			writeFile(p.spool + "/.zelemu-next", row.counter);
		RunResult r = emu({"-q", "--spool", p.spool}, {"open", "hand:17:" + p.key});
		EXPECT_EQ(r.out, "open: ok\nhand 17: ok\n") << row.what;
		std::vector<std::string> names = spoolNames(p.spool);
		EXPECT_EQ(names.size(), row.items.size() + 1) << row.what;
		EXPECT_TRUE(readFile(p.spool + "/" + row.expect) == p.keyBytes) << row.what;
	}
}

TEST(Zelemu, RefusesWhatItCannotKeep)
{
	// The spool folder disappears under the emulator: nothing is taken.
	Payloads p;
	RunResult r = emu({"--spool", p.spool}, {"rmdir:" + p.spool, "open", "hand:17:" + p.key});
	EXPECT_EQ(r.out, "open: ok\nhand 17: Input/output error\n");
	EXPECT_EQ(r.err, "zelemu: " + p.spool + ": cannot keep item 17: No such file or directory\n"
	                 "zelemu: refused item 17: Input/output error\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(folderNames(p.dir.path()) == (std::vector<std::string>{"chain.bin", "key.bin"}));
}

TEST(Zelemu, ExitStatus)
{
	TempDir dir;
	std::string notFolder = dir / "file";
	writeFile(notFolder, "x");
	const std::string usage = kUsage;
	struct {
		std::vector<std::string> args;
		std::string err;
		int status;
	} rows[] = {
		{{"--", testBin("emutarget"), "exit:3"}, "", 3},
		{{testBin("emutarget"), "exit:0"}, "", 0},
		{{"--", testBin("emutarget"), "kill:9"}, "", 137},
		{{"--", testBin("emutarget"), "kill:15"}, "", 143},
		{{"--", "/nonexistent/prog"}, "zelemu: /nonexistent/prog: No such file or directory\n", 127},
		{{"--", notFolder}, "zelemu: " + notFolder + ": Permission denied\n", 126},
		{{"--", dir.path()}, "zelemu: " + dir.path() + ": Permission denied\n", 126},
		{{}, usage, 125},
		{{"--"}, usage, 125},
		{{"--bogus", "true"}, "zelemu: unrecognized option '--bogus'\n" + usage, 125},
		{{"-qx", "true"}, "zelemu: invalid option -- 'x'\n" + usage, 125},
		{{"--spool"}, "zelemu: option '--spool' requires an argument\n" + usage, 125},
		{{"--fail", "EBOGUS", "true"}, "zelemu: --fail EBOGUS: not an errno number (1-4095) or name\n", 125},
		{{"--fail", "0", "true"}, "zelemu: --fail 0: not an errno number (1-4095) or name\n", 125},
		{{"--max-len", "0", "true"}, "zelemu: --max-len 0: not a number of bytes from 1 to 2147483647\n", 125},
		{{"--max-len", "12k", "true"}, "zelemu: --max-len 12k: not a number of bytes from 1 to 2147483647\n", 125},
		{{"--spool", notFolder, "true"}, "zelemu: " + notFolder + ": Not a directory\n", 125},
		{{"--spool", dir / "no/such", "true"}, "zelemu: " + dir / "no/such" + ": No such file or directory\n", 125},
		{{"show"}, usage, 125},
		{{"show", "a", "b"}, usage, 125},
		{{"show", "-x", "dir"}, "zelemu: invalid option -- 'x'\n" + usage, 125},
		{{"show", "--bogus", "dir"}, "zelemu: unrecognized option '--bogus'\n" + usage, 125},
	};
	for (const auto &row : rows) {
		std::vector<std::string> argv = {binPath("zelemu")};
		argv.insert(argv.end(), row.args.begin(), row.args.end());
		RunResult r = run(argv);
		std::string what = words(row.args);
		EXPECT_EQ(r.err, row.err) << what;
		EXPECT_EQ(r.status, row.status) << what;
	}
}

TEST(Zelemu, ClosedStandardDescriptorsBecomeDevNull)
{
	// zelemu makes them valid before it opens anything: the command then
	// finds /dev/null there, not a file of zelemu's or nothing; zelemu's
	// own lines on a closed standard error are lost, nothing else.
	for (int fd : {0, 1, 2}) {
		Payloads p;
		std::string fds = p.dir / "fds";
		std::string script = "exec \"$@\" " + std::to_string(fd) + ">&-";
		RunResult r = run({"/bin/sh", "-c", script, "sh", binPath("zelemu"), "--spool", p.spool, "--",
		    testBin("emutarget"), "fds:" + fds, "open", "hand:17:" + p.key});
		EXPECT_EQ(r.status, 0) << fd;
		std::vector<std::string> lines;
		std::string text = readFile(fds);
		for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
			lines.push_back(text.substr(at, nl - at));
		ASSERT_EQ(lines.size(), 3u) << fd;
		EXPECT_EQ(lines[size_t(fd)], "/dev/null") << fd;
		EXPECT_EQ(r.err, fd == 2 ? "" : tookKey(p.keyBytes)) << fd;
		EXPECT_TRUE(readFile(p.spool + "/0001-17.bin") == p.keyBytes) << fd;
	}

	// show with standard output closed: nothing to print to, no failure.
	Payloads p;
	mkdir(p.spool.c_str(), 0700);
	writeFile(p.spool + "/0001-16.bin", p.chainBytes);
	RunResult r = run({"/bin/sh", "-c", "exec \"$@\" >&-", "sh", binPath("zelemu"), "show", p.spool});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Zelemu, RefusesASpoolFolderOthersControl)
{
	// Whoever else owns or can write the folder can plant or swap items.
	struct {
		const char *what;
		mode_t mode;
		bool otherOwner;
		std::string err; // empty: used
	} rows[] = {
		{"ours, 0700", 0700, false, ""},
		{"ours, 0755", 0755, false, ""},
		{"group-writable", 0770, false, "the spool folder is writable by other users"},
		{"world-writable", 0777, false, "the spool folder is writable by other users"},
		{"world-writable and sticky", 01777, false, "the spool folder is writable by other users"},
		{"another user's", 0700, true, "the spool folder belongs to another user"},
	};
	for (const auto &row : rows) {
		Payloads p;
		std::string spool = p.spool;
		mkdir(spool.c_str(), 0700);
		chmod(spool.c_str(), row.mode);
		if (row.otherOwner) {
			// Unprivileged, a folder of root's stands in for another user's.
			if (geteuid() != 0)
				spool = "/";
			else
				ASSERT_EQ(chown(spool.c_str(), 65534, 65534), 0);
		}
		RunResult r = emu({"--spool", spool}, {"open", "hand:17:" + p.key});
		if (row.err.empty()) {
			EXPECT_EQ(r.out, "open: ok\nhand 17: ok\n") << row.what;
			EXPECT_EQ(r.status, 0) << row.what;
			EXPECT_EQ(spoolNames(spool), (std::vector<std::string>{"0001-17.bin"})) << row.what;
		} else {
			EXPECT_EQ(r.out, "") << row.what; // the command is not run
			EXPECT_EQ(r.err, "zelemu: " + spool + ": " + row.err + "\n") << row.what;
			EXPECT_EQ(r.status, 125) << row.what;
			EXPECT_TRUE(spoolNames(spool).empty() || spool == "/") << row.what;
		}
	}
}

TEST(Zelemu, FollowsASpoolLinkOnlyWhenNoOneElseCouldHavePlantedIt)
{
	// A link that another user made, or one in a folder others can write,
	// could point root's spool at any of root's folders.
	struct {
		const char *what;
		mode_t folderMode; // of the folder that holds the link
		bool otherLink;    // the link belongs to another user
		std::string err;   // empty: followed and used
	} rows[] = {
		{"ours, in our 0700 folder", 0700, false, ""},
		{"ours, in our 0755 folder", 0755, false, ""},
		{"another user's, in our 0755 folder", 0755, true, "the spool folder is a symbolic link of another user"},
		{"ours, in a sticky world-writable folder", 01777, false,
		    "the spool folder is a symbolic link in a folder that others can write"},
		{"ours, in a group-writable folder", 0770, false,
		    "the spool folder is a symbolic link in a folder that others can write"},
	};
	for (const auto &row : rows) {
		if (row.otherLink && geteuid() != 0) {
			printf("row \"%s\" skipped: only root can give a link to another user\n", row.what);
			continue;
		}
		Payloads p;
		std::string target = p.dir / "target", folder = p.dir / "links", link = folder + "/spool";
		ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
		ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
		ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
		if (row.otherLink) {
			ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
		}
		ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
		RunResult r = emu({"--spool", link}, {"open", "hand:17:" + p.key});
		if (row.err.empty()) {
			EXPECT_EQ(r.out, "open: ok\nhand 17: ok\n") << row.what;
			EXPECT_EQ(r.status, 0) << row.what;
			EXPECT_EQ(spoolNames(target), (std::vector<std::string>{"0001-17.bin"})) << row.what;
		} else {
			EXPECT_EQ(r.out, "") << row.what;
			EXPECT_EQ(r.err, "zelemu: " + link + ": " + row.err + "\n") << row.what;
			EXPECT_EQ(r.status, 125) << row.what;
			EXPECT_TRUE(spoolNames(target).empty()) << row.what;
		}
		chmod(folder.c_str(), 0700);
	}
}

TEST(Zelemu, LeavesNoCoreButTheCommandKeepsItsLimit)
{
	// zelemu's own soft core limit is off; the command it runs has the
	// limit zelemu was started with. (The address sanitizer turns the
	// limit off itself unless told not to.)
	RunResult r = run({"/bin/sh", "-c",
	    "ulimit -S -c 4096 && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}disable_coredump=0\" "
	    "exec \"$0\" -q -- /bin/sh -c "
	    "'echo command $(ulimit -S -c); sed -n \"s/^Max core file size *\\([0-9a-z]*\\).*/zelemu \\1/p\" /proc/$PPID/limits'",
	    binPath("zelemu")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, "command 4096\nzelemu 0\n");
	EXPECT_EQ(r.status, 0);
	// Not dumpable either: another process of the same user cannot read
	// zelemu's memory or its environment (which a pipe core handler or a
	// debugger would), while zelemu itself still reads the command's.
	if (geteuid() != 0 || system("command -v setpriv >/dev/null 2>&1") != 0) {
		printf("not-dumpable row skipped: needs root and setpriv to act as another user\n");
		return;
	}
	// A copy where the user reaches it, when the checkout lies in a folder
	// only root may enter.
	std::string base = reachableTempBase(65534, 65534);
	if (base.empty()) {
		printf("not-dumpable row skipped: user 65534 reaches neither TMPDIR nor /tmp\n");
		return;
	}
	TempDir reach(base);
	chmod(reach.path().c_str(), 0755);
	std::string zelemu = programFor(65534, 65534, binPath("zelemu"), reach.path());
	r = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", zelemu, "-q", "--",
	    "/bin/sh", "-c", "cat /proc/$PPID/environ >/dev/null && echo readable || echo refused"},
	    RunOptions{});
	EXPECT_EQ(r.out, "refused\n") << r.err;
}

TEST(Zelemu, HelpAndVersion)
{
	const std::string usage = kUsage;
	RunResult help = run({binPath("zelemu"), "--help"});
	EXPECT_EQ(help.out.substr(0, usage.size()), usage);
	for (const char *opt : {"\n  -q ", "\n  --spool DIR ", "\n  --sync ", "\n  --fail ERRNO ", "\n  --max-len N ",
	         "\n  --mount-ns ", "\n  -h, --help ", "\n  --version ", "\nzelemu show DIR ",
	         "\nzelemu serve DIR "})
		EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
	EXPECT_EQ(help.err, "");
	EXPECT_EQ(help.status, 0);
	RunResult h = run({binPath("zelemu"), "-h", "ignored", "words"});
	EXPECT_EQ(h.out, help.out);
	EXPECT_EQ(h.status, 0);

	// The two spool commands: their synopsis, then a line for each option.
	const struct {
		std::vector<std::string> args;
		std::string out;
	} commands[] = {
	    {{"show", "--help"}, "usage: zelemu show DIR\n\n"
	                         "Prints what the spool folder DIR holds, item by item, and whether the\n"
	                         "private key belongs to the chain's first certificate.\n"
	                         "  -h, --help      print this text\n"},
	    {{"serve", "--help"}, "usage: zelemu serve [--listen ADDR:PORT] [--count N] DIR\n\n"
	                          "Answers TLS with the newest key and chain of the spool folder DIR.\n"
	                          "  --listen ADDR:PORT  the address to listen on (default 127.0.0.1:8443)\n"
	                          "  --count N       exit after N handshakes\n"
	                          "  -h, --help      print this text\n"},
	};
	for (const auto &c : commands)
		for (const char *flag : {"--help", "-h"}) {
			std::vector<std::string> argv = {binPath("zelemu"), c.args[0], flag};
			SCOPED_TRACE(c.args[0] + " " + flag);
			RunResult r = run(argv);
			EXPECT_EQ(r.out, c.out);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, 0);
		}

	RunResult v = run({binPath("zelemu"), "--version"});
	EXPECT_EQ(v.out, "zelemu " ZEL_VERSION "\n");
	EXPECT_EQ(v.err, "");
	EXPECT_EQ(v.status, 0);

	// Standard output that cannot be written is a failure, said once.
	RunOptions toFull;
	toFull.stdoutPath = "/dev/full";
	RunResult full = run({binPath("zelemu"), "--version"}, toFull);
	EXPECT_EQ(full.err, "zelemu: standard output: No space left on device\n");
	EXPECT_EQ(full.status, 125);
}

TEST(Zelemu, ShowNeedsItsHelper)
{
	// A copy of zelemu without the helper beside it says where it looked.
	TempDir dir;
	mkdir((dir / "bin").c_str(), 0700);
	std::string copy = dir / "bin/zelemu";
	writeFile(copy, readFile(binPath("zelemu")), 0700);
	RunResult r = run({copy, "show", dir.path()});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "zelemu: " + dir.path() + "/bin/" + ZELEMU_HELPER_REL + "/zelemu-spool: No such file or directory\n");
	EXPECT_EQ(r.status, 125);
}

TEST(Zelemu, SignalsFromTheTerminalReachOnlyTheCommand)
{
	// ^C goes to the whole foreground group: zelemu stays and reports.
	PtyProcess pty;
	pty.start({binPath("zelemu"), "--", testBin("emutarget"), "print:ready", "sleep:20000"});
	ASSERT_TRUE(pty.expect("ready"));
	pty.send("\x03");
	EXPECT_EQ(pty.wait(), 128 + SIGINT);
	EXPECT_EQ(pty.err(), "");
}

TEST(Zelemu, ForwardsTermAndHup)
{
	for (int sig : {SIGTERM, SIGHUP}) {
		PtyProcess pty;
		pty.start({binPath("zelemu"), "--", testBin("emutarget"), "print:ready", "sleep:20000"});
		ASSERT_TRUE(pty.expect("ready"));
		pty.kill(sig);
		EXPECT_EQ(pty.wait(), 128 + sig) << sig;
		EXPECT_EQ(pty.err(), "") << sig;
	}
}

// Once its command runs, zelemu's own command line shows none of the
// command's words: a -P password stays out of the process list however
// long the command waits. The command itself still gets every word.
TEST(Zelemu, ItsCommandLineKeepsNoWordOfTheCommand)
{
	struct {
		const char *what;
		std::vector<std::string> opts;
	} rows[] = {
		{"-P as its own word", {"-P", "hunter2-secret"}},
		{"-P joined to its value", {"-Phunter2-secret"}},
		{"-P after other options", {"-R", "r", "-P", "hunter2-secret"}},
	};
	eachRow(rows, [&](const auto &row) {
		TempDir dir;
		std::vector<std::string> argv = {binPath("zelemu"), "-q", "--spool", dir / "spool", "--", "/bin/sh", "-c",
		    "echo \"words: $*\"; sleep 20", "sh"};
		argv.insert(argv.end(), row.opts.begin(), row.opts.end());
		PtyProcess pty;
		pty.start(argv);
		ASSERT_TRUE(pty.expect("words: "));
		ASSERT_TRUE(pty.expect("\n"));
		std::string cmdline = readFile("/proc/" + std::to_string(pty.pid()) + "/cmdline");
		pty.kill(SIGTERM);
		EXPECT_EQ(pty.wait(), 128 + SIGTERM);
		EXPECT_NE(pty.transcript().find("hunter2-secret"), std::string::npos) << pty.transcript();
		EXPECT_EQ(cmdline.find("hunter2"), std::string::npos) << escaped(cmdline);
		EXPECT_EQ(cmdline.find("sleep"), std::string::npos) << escaped(cmdline);
		const std::string own = binPath("zelemu") + '\0' + "-q" + '\0' + "--spool" + '\0' + dir / "spool" + '\0' + "--" + '\0';
		EXPECT_EQ(cmdline.substr(0, own.size()), own) << escaped(cmdline);
		EXPECT_EQ(cmdline.find_first_not_of('\0', own.size()), std::string::npos) << escaped(cmdline);
	});
}

TEST(Zelemu, MountNamespaceHasARealNode)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "--mount-ns needs root";
	Payloads p;
	RunResult r = emu({"--mount-ns", "--spool", p.spool},
	    {"stat", "open", "hand:16:" + p.chain, "pipe", "hand:16:" + p.chain});
	// A container may deny namespaces or mounts even to root.
	if (r.status == 125 && (r.err.find("zelemu: unshare: ") == 0 || r.err.find("zelemu: mount") == 0))
		GTEST_SKIP() << r.err;
	EXPECT_EQ(r.out, "stat: char 1,3\nopen: ok\nhand 16: ok\nhand 16: Inappropriate ioctl for device\n");
	EXPECT_EQ(r.err, tookChain(p.chainBytes));
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(readFile(p.spool + "/0001-16.bin") == p.chainBytes);
}

} // namespace
