// The token password asked for on the controlling terminal: chainpush on a
// pseudo-terminal with standard input and output redirected to files, on
// SoftHSM2 tokens that need a login.
#include "chainrun.h"

#include <gtest/gtest.h>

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
	explicit TerminalRun(const std::string &user, bool echoBefore = true)
	    : user_(user), label_(user + "@R")
	{
		makeTokens();
		writeFile(tmp_ / "stdin", "typed on standard input\n");
		RunOptions opt = fakeDevice(Fixtures::get().tokenDb(), tmp_ / "item");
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
		}
		echoBefore_ = echoBefore;
		pty_.start({binPath("chainpush"), "-R", kRealm, "-U", user}, opt, tmp_ / "stdin",
		    tmp_ / "stdout");
	}

	// Waits for prompt number N and answers it with LINE. With echo on
	// before, the line is typed once echo is off, so that an echo would
	// show; otherwise it is typed again until the read takes it, since
	// echo going off drops what came before.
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
		for (int i = 0; i < 50; i++) {
			pty_.send(line);
			if (pty_.expect(shown + "\r\n", 200))
				return;
		}
		FAIL() << "the password line was never read";
	}

	int wait() { return pty_.wait(20000); }
	PtyProcess &pty() { return pty_; }
	std::string out() const { return readFile(tmp_ / "stdout"); }
	std::string item() const
	{
		return fileExists(tmp_ / "item") ? readFile(tmp_ / "item") : "";
	}
	const std::string &label() const { return label_; }

private:
	TempDir tmp_;
	std::string user_, label_;
	bool echoBefore_ = true;
	PtyProcess pty_;
};

// The chain of the ec server certificate, listed from token LABEL.
struct Listing {
	std::string out, item;
};
Listing listingOn(const std::string &label)
{
	std::string db = Fixtures::get().tokenDb();
	std::vector<Entry> chain = exportChain(db, {{"D@R:Server-Cert", serverSubject("ec")},
	    {intNick("ec"), intSubject("ec")}, {rootNick("ec"), rootSubject("ec")}}, "1234");
	std::string pem = Fixtures::get().exportCert(db, "D@R:Server-Cert", true, "1234");
	chain[0].nickname = label + ":Server-Cert";
	return {expectedOut(pem, chain), chainItem(expectedBlob(chain))};
}

TEST(Dialogue, PasswordReadFromTheTerminal)
{
	struct {
		const char *name;
		std::string user, typed;
		bool echoBefore;
		std::string early; // typed before the prompt shows
	} rows[] = {
	    {"198 characters", "M", kPin198 + "\n", true, ""},
	    {"199 characters", "L", kPin199 + "\n", true, ""},
	    {"250 characters: the first 199 count", "L", kPin199 + longPin(51, 'a') + "\n", true, ""},
	    {"blanks kept", "B", kBlankPin + "\n", true, ""},
	    {"percent sign in the label", kPercentUser, "1234\n", true, ""},
	    {"echo off before", "D", "1234\n", false, ""},
	    {"keys typed before the prompt dropped", "D", "1234\n", true, "early"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		TerminalRun run(row.user, row.echoBefore);
		if (!row.early.empty())
			run.pty().send(row.early);
		run.answer(1, row.typed);
		EXPECT_EQ(run.wait(), 0);
		EXPECT_EQ(run.pty().err(), "");
		// Prompt and newline on the terminal and nothing else: no echo.
		EXPECT_EQ(run.pty().transcript(), row.early + promptFor(run.label()) + "\r\n")
		    << escaped(run.pty().transcript());
		EXPECT_TRUE(echoOn(run.pty().attr()));
		Listing want = listingOn(run.label());
		EXPECT_EQ(run.out(), want.out);
		EXPECT_EQ(run.item(), want.item);
	}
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

} // namespace
