// The token password asked for on the controlling terminal: chainpush on a
// pseudo-terminal with standard input and output redirected to files, on
// SoftHSM2 tokens that need a login.
#include "chainrun.h"
#include "rows.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

using namespace zeltest;
using namespace chaintest;

namespace {

std::string promptFor(const std::string &label)
{
	return "Enter Password or Pin for \"" + label + "\":";
}

// A PIN of N characters that no shorter or longer text matches.
std::string longPin(size_t n, char first)
{
	std::string pin;
	for (size_t i = 0; i < n; i++)
		pin += (char)(first + i % 26);
	return pin;
}

const std::string kPin198 = longPin(198, 'a');
const std::string kPin199 = longPin(199, 'A');
const std::string kBlankPin = "  two words  ";
const std::string kPercentUser = "P%s%n%d";

// The tokens of this file; each holds the ec server certificate.
void makeTokens()
{
	Fixtures &fx = Fixtures::get();
	fx.token("D@R", "1234", "ec");
	fx.token("M@R", kPin198, "ec");
	fx.token("L@R", kPin199, "ec");
	fx.token("B@R", kBlankPin, "ec");
	fx.token(kPercentUser + "@R", "1234", "ec");
}

bool echoOn(const termios &t) { return (t.c_lflag & ECHO) != 0; }

// One chainpush run on the terminal, without -P.
class TerminalRun {
public:
	// With EMULATED, under the driver emulator instead of the test double.
	// ENV adds to the environment of a run under the test double; with
	// UNDER_SHELL the run is a job of jobshell's.
	explicit TerminalRun(const std::string &user, bool echoBefore = true, bool emulated = false,
	    const std::vector<std::string> &env = {}, bool underShell = false)
	    : label_(user + "@R"), emulated_(emulated)
	{
		makeTokens();
		writeFile(tmp_ / "stdin", "typed on standard input\n");
		const std::string &db = Fixtures::get().tokenDb();
		RunOptions opt = emulated ? Fixtures::nssOptions(db) : fakeDevice(db, dev_, env);
		if (!echoBefore) {
			termios t = {};
			cfmakeraw(&t);
			t.c_iflag = ICRNL;
			t.c_oflag = OPOST | ONLCR;
			t.c_lflag = ICANON | ISIG; // echo off
			t.c_cflag = CS8 | CREAD;
			t.c_cc[VEOF] = 4;
			t.c_cc[VERASE] = 0x7f;
			t.c_cc[VMIN] = 1;
			pty_.presetAttr(t);
			preset_ = t;
		}
		echoBefore_ = echoBefore;
		std::vector<std::string> argv = {binPath("chainpush"), "-R", kRealm, "-U", user};
		if (emulated)
			argv = emuCommand(tmp_ / "spool", {}, {"-U", user});
		if (underShell) {
			argv = emulatedArgv(argv);
			argv.insert(argv.begin(), testBin("jobshell"));
		}
		pty_.start(argv, opt, tmp_ / "stdin", tmp_ / "stdout");
	}

	// Waits for prompt number N and answers it with LINE. With echo on
	// before, the line is typed once echo is off, so that an echo would
	// show. With echo off before, the switch cannot be seen: the line is
	// typed a moment after the prompt, and again if echo going off dropped
	// it (the read then has not taken it, and no newline follows the
	// prompt).
	void answer(int n, const std::string &line)
	{
		std::string shown;
		for (int i = 1; i < n; i++)
			shown += promptFor(label_) + "\r\n";
		shown += promptFor(label_);
		ASSERT_TRUE(pty_.expect(shown)) << escaped(pty_.transcript());
		if (echoBefore_) {
			for (int i = 0; i < 1000 && echoOn(pty_.attr()); i++)
				usleep(5000);
			ASSERT_FALSE(echoOn(pty_.attr())) << "echo still on at the prompt";
			pty_.send(line);
			return;
		}
		usleep(100000);
		for (int i = 0; i < 5; i++) {
			pty_.send(line);
			if (pty_.expect(shown + "\r\n", 2000))
				return;
		}
		FAIL() << "the password line was never read";
	}

	int wait() { return pty_.wait(20000); }
	PtyProcess &pty() { return pty_; }
	std::string out() const { return readFile(tmp_ / "stdout"); }
	// The recorded item, or what the emulator kept.
	Outcome handedOver() const
	{
		Outcome o;
		if (emulated_)
			readSpool(tmp_ / "spool", &o);
		else
			o.item = dev_.item();
		return o;
	}
	std::string item() const { return handedOver().item; }
	const std::string &label() const { return label_; }
	const termios &preset() const { return preset_; }

private:
	TempDir tmp_;
	FakeDevice dev_;
	std::string label_;
	bool emulated_;
	bool echoBefore_ = true;
	termios preset_ = {};
	PtyProcess pty_;
};

// The chain of the ec server certificate, listed from token LABEL.
struct Listing {
	std::string out, item, blob;
};
Listing listingOn(const std::string &label)
{
	std::string db = Fixtures::get().tokenDb();
	std::vector<Entry> chain = exportChain(db, {{"D@R:Server-Cert", serverSubject("ec")},
	    {intNick("ec"), intSubject("ec")}, {rootNick("ec"), rootSubject("ec")}}, "1234");
	std::string pem = Fixtures::get().exportCert(db, "D@R:Server-Cert", true, "1234");
	chain[0].nickname = label + ":Server-Cert";
	std::string blob = expectedBlob(chain);
	return {expectedOut(pem, chain), chainItem(blob), blob};
}

TEST(Dialogue, PasswordReadFromTheTerminal)
{
	struct {
		const char *what;
		std::string user, typed;
		bool echoBefore;
		std::string early; // typed before the prompt shows
	} rows[] = {
	    {"198 characters", "M", kPin198 + "\n", true, ""},
	    {"199 characters", "L", kPin199 + "\n", true, ""},
	    {"blanks kept", "B", kBlankPin + "\n", true, ""},
	    {"percent sign in the label", kPercentUser, "1234\n", true, ""},
	    {"echo off before", "D", "1234\n", false, ""},
	    {"keys typed before the prompt dropped", "D", "1234\n", true, "early"},
	};
	eachRow(rows, [&](const auto &row) {
		TerminalRun run(row.user, row.echoBefore);
		if (!row.early.empty())
			run.pty().send(row.early);
		run.answer(1, row.typed);
		EXPECT_EQ(run.wait(), 0);
		EXPECT_EQ(run.pty().err(), "");
		// Prompt and newline on the terminal and nothing else: no echo.
		EXPECT_EQ(run.pty().transcript(), row.early + promptFor(run.label()) + "\r\n")
		    << escaped(run.pty().transcript());
		termios after = run.pty().attr();
		EXPECT_TRUE(echoOn(after));
		if (!row.echoBefore) {
			// Echo is set, not restored; nothing else was touched.
			const termios &before = run.preset();
			EXPECT_EQ(after.c_lflag, before.c_lflag | ECHO);
			EXPECT_EQ(after.c_iflag, before.c_iflag);
			EXPECT_EQ(after.c_oflag, before.c_oflag);
			EXPECT_EQ(after.c_cflag, before.c_cflag);
		}
		Listing want = listingOn(run.label());
		EXPECT_EQ(run.out(), want.out);
		EXPECT_EQ(run.item(), want.item);
	});
}

// A line longer than the password may be is read to its end, and no part
// of it reaches the token: a cut line, or its rest, would be one more
// wrong attempt on the token's retry counter. The callback's offers are
// counted between NSS and chainpush.
TEST(Dialogue, OverlongLineIsNeverOffered)
{
	struct {
		const char *what;
		std::string user, typed;
		std::string offers; // one line per call of the callback
	} rows[] = {
	    {"199 characters: offered whole", "L", kPin199 + "\n", "offered 199\n"},
	    {"200 characters", "L", kPin199 + "x\n", "none\n"},
	    {"250 characters, the first 199 the PIN", "L", kPin199 + longPin(51, 'a') + "\n", "none\n"},
	    {"4095 characters, the longest line a terminal takes", "D", longPin(4095, 'a') + "\n",
	        "none\n"},
	};
	eachRow(rows, [&](const auto &row) {
		TempDir t;
		std::string counted = t / "offers";
		TerminalRun run(row.user, true, false,
		    {"LD_PRELOAD=" + testBin("libpwcount.so"), "PWCOUNT_FILE=" + counted});
		run.answer(1, row.typed);
		bool refused = row.offers == "none\n";
		EXPECT_EQ(run.wait(), refused ? 1 : 0);
		EXPECT_EQ(readFile(counted), row.offers);
		EXPECT_EQ(run.pty().transcript(), promptFor(run.label()) + "\r\n")
		    << escaped(run.pty().transcript());
		EXPECT_TRUE(echoOn(run.pty().attr()));
		if (refused) {
			EXPECT_EQ(run.pty().err(), "SEC_GetPassword: password longer than 199 bytes\n"
			                           "Could not find: " + run.label() + ":Server-Cert\n");
			EXPECT_EQ(run.out(), "");
			EXPECT_EQ(run.item(), "");
		} else {
			EXPECT_EQ(run.pty().err(), "");
			EXPECT_EQ(run.out(), listingOn(run.label()).out);
		}
	});
}

// A stop at the prompt, then fg: the shell puts its own modes back while
// the job is stopped, echo on; echo is off again once the job continues,
// so the PIN typed then is not shown. Ctrl-Z lands wherever the typist
// happens to hit it; the preloaded stops land on both sides of echo going
// off, the moments a stray Ctrl-Z only sometimes hits.
TEST(Dialogue, EchoIsOffAgainAfterAStopAtThePrompt)
{
	struct {
		const char *what;
		std::string stopAt; // empty: Ctrl-Z once echo is off
	} rows[] = {
	    {"Ctrl-Z", ""},
	    {"just before echo goes off", "before"},
	    {"just after echo went off", "after"},
	};
	eachRow(rows, [&](const auto &row) {
		std::vector<std::string> env;
		if (!row.stopAt.empty())
			env = {"LD_PRELOAD=" + testBin("libttystop.so"), "TTYSTOP=" + row.stopAt};
		TerminalRun run("D", true, false, env, true);
		std::string prompt = promptFor("D@R");
		ASSERT_TRUE(run.pty().expect(prompt)) << escaped(run.pty().transcript());
		if (row.stopAt.empty()) {
			for (int i = 0; i < 1000 && echoOn(run.pty().attr()); i++)
				usleep(5000);
			ASSERT_FALSE(echoOn(run.pty().attr())) << "echo still on at the prompt";
			run.pty().send("\x1a"); // Ctrl-Z: the terminal stops the job
		}
		ASSERT_TRUE(run.pty().expect(prompt + "stopped\r\n")) << escaped(run.pty().transcript());
		ASSERT_TRUE(echoOn(run.pty().attr())) << "the shell's modes are not back: the row shows nothing";
		run.pty().send("fg\n");
		ASSERT_TRUE(run.pty().expect(prompt + "stopped\r\nfg\r\n"));
		for (int i = 0; i < 1000 && echoOn(run.pty().attr()); i++)
			usleep(5000);
		ASSERT_FALSE(echoOn(run.pty().attr())) << "echo on after the continue";
		run.pty().send("1234\n");
		EXPECT_EQ(run.wait(), 0);
		EXPECT_EQ(run.pty().err(), "");
		EXPECT_EQ(run.pty().transcript(), prompt + "stopped\r\nfg\r\n\r\n")
		    << escaped(run.pty().transcript());
		EXPECT_TRUE(echoOn(run.pty().attr()));
		Listing want = listingOn("D@R");
		EXPECT_EQ(run.out(), want.out);
		EXPECT_EQ(run.item(), want.item);
	});
}

// Ctrl-C, Ctrl-\, a kill and a hang-up at the prompt: the terminal's modes
// are back as they were before the program started, echo included; the
// half-typed PIN is not left for the shell to read as its next command;
// and the program ends by the signal, as a shell sees it (128 + N).
TEST(Dialogue, EndingSignalAtThePromptPutsTheModesBack)
{
	struct {
		const char *what;
		int sig;
		std::string key; // typed, or empty: sent with kill
	} rows[] = {
	    {"Ctrl-C", SIGINT, "\x03"},
	    {"Ctrl-\\", SIGQUIT, "\x1c"},
	    {"SIGTERM", SIGTERM, ""},
	    {"SIGHUP", SIGHUP, ""},
	};
	eachRow(rows, [&](const auto &row) {
		TerminalRun run("D");
		std::string prompt = promptFor("D@R");
		ASSERT_TRUE(run.pty().expect(prompt)) << escaped(run.pty().transcript());
		for (int i = 0; i < 1000 && echoOn(run.pty().attr()); i++)
			usleep(5000);
		ASSERT_FALSE(echoOn(run.pty().attr())) << "echo still on at the prompt";
		run.pty().send("12");
		if (row.key.empty())
			run.pty().kill(row.sig);
		else
			run.pty().send(row.key);
		EXPECT_EQ(run.wait(), 128 + row.sig);
		termios after = run.pty().attr();
		const termios &before = run.pty().startAttr();
		EXPECT_TRUE(echoOn(after));
		EXPECT_EQ(after.c_lflag, before.c_lflag);
		EXPECT_EQ(after.c_iflag, before.c_iflag);
		EXPECT_EQ(after.c_oflag, before.c_oflag);
		EXPECT_EQ(after.c_cflag, before.c_cflag);
		EXPECT_EQ(std::string((const char *)after.c_cc, sizeof after.c_cc),
		    std::string((const char *)before.c_cc, sizeof before.c_cc));
		EXPECT_EQ(run.pty().unreadInput(), "");
		EXPECT_EQ(run.pty().transcript(), prompt) << escaped(run.pty().transcript());
		EXPECT_EQ(run.out(), "");
		EXPECT_EQ(run.item(), "");
	});
}

TEST(Dialogue, RetryShowsTheSamePrompt)
{
	TerminalRun run("D");
	run.answer(1, "wrong\n");
	run.answer(2, "1234\n");
	EXPECT_EQ(run.wait(), 0);
	EXPECT_EQ(run.pty().err(), "");
	std::string prompt = promptFor("D@R");
	EXPECT_EQ(run.pty().transcript(), prompt + "\r\n" + prompt + "\r\n")
	    << escaped(run.pty().transcript());
	EXPECT_EQ(run.out(), listingOn("D@R").out);
}

TEST(Dialogue, EndOfInputGivesUpTheLogin)
{
	TerminalRun run("D");
	run.answer(1, "\x04");
	EXPECT_EQ(run.wait(), 1);
	EXPECT_EQ(run.pty().err(), "Could not find: D@R:Server-Cert\n");
	EXPECT_EQ(run.pty().transcript(), promptFor("D@R") + "\r\n");
	EXPECT_TRUE(echoOn(run.pty().attr()));
	EXPECT_EQ(run.out(), "");
	EXPECT_EQ(run.item(), "");
}

// The administrator's run: no -P, the password typed on the terminal, the
// chain kept by the emulated driver.
TEST(Dialogue, UnderTheEmulator)
{
	if (!fileExists(binPath("zelemu")))
		GTEST_SKIP() << "zelemu is not built";
	TerminalRun run("D", true, true);
	run.answer(1, "1234\n");
	EXPECT_EQ(run.wait(), 0);
	Listing want = listingOn("D@R");
	EXPECT_EQ(run.pty().err(), "zelemu: took certificate chain (3 certificates, " +
	    std::to_string(want.blob.size()) + " bytes)\n");
	EXPECT_EQ(run.pty().transcript(), promptFor("D@R") + "\r\n");
	EXPECT_EQ(run.out(), want.out);
	Outcome kept = run.handedOver();
	EXPECT_EQ(kept.spool, std::vector<std::string>{"0001-16.bin"});
	EXPECT_EQ(kept.item, want.blob);
}

} // namespace
