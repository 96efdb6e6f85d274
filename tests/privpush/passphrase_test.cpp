// The passphrase reader on a pseudo-terminal: what shows on the terminal,
// what comes back, and the terminal's state after a read or a signal.
#include "proc.h"

#include <gtest/gtest.h>

#include <passphrase.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>

using namespace zeltest;

namespace {

const char kPrompt[] = "Enter Password: ";

// A terminal set up unlike the defaults, so "restored" means exactly this.
termios oddTerminal()
{
	termios t{};
	PtyProcess probe;
	probe.start({"/bin/true"});
	probe.wait();
	t = probe.attr();
	t.c_iflag &= ~IXON;
	t.c_lflag &= ~ECHOCTL;
	t.c_cc[VERASE] = 0x08;
	t.c_cc[VKILL] = 0x0b;
	return t;
}

void expectSameTerminal(const termios &want, const termios &got)
{
	EXPECT_EQ(want.c_iflag, got.c_iflag);
	EXPECT_EQ(want.c_oflag, got.c_oflag);
	EXPECT_EQ(want.c_cflag, got.c_cflag);
	EXPECT_EQ(want.c_lflag, got.c_lflag);
	EXPECT_EQ(0, memcmp(want.c_cc, got.c_cc, sizeof want.c_cc));
}

struct Session {
	TempDir dir;
	PtyProcess pty;
	termios preset = oddTerminal();

	void start(std::vector<std::string> flags = {})
	{
		std::vector<std::string> argv = {testBin("passprobe")};
		argv.insert(argv.end(), flags.begin(), flags.end());
		argv.push_back(kPrompt);
		pty.presetAttr(preset);
		pty.start(argv, {}, "", dir / "out");
		ASSERT_TRUE(pty.expect(kPrompt)) << escaped(pty.transcript());
	}
	std::string out() { return readFile(dir / "out"); }
};

TEST(Passphrase, ReadsOneLineWithoutEcho)
{
	struct {
		std::string typed, result;
	} rows[] = {
		{"s3cret-canary\n", "[s3cret-canary]\n"},
		{"\n", "[]\n"},                         // an empty line is an empty password
		{"two words\there\n", "[two words\there]\n"},
		{"cr ends it\r", "[cr ends it]\n"},     // ICRNL makes Enter a newline anyway
		{std::string(300, 'x') + "\n", "[" + std::string(300, 'x') + "]\n"},
		// The longest password is taken whole; one byte more is refused
		// whole, never cut to a different password.
		{std::string(PASSPHRASE_MAX, 'x') + "\n", "[" + std::string(PASSPHRASE_MAX, 'x') + "]\n"},
		{std::string(PASSPHRASE_MAX + 1, 'x') + "\n", "null E2BIG\n"},
		{std::string(3000, 'x') + "\r", "null E2BIG\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(escaped(row.typed));
		Session s;
		s.start();
		EXPECT_FALSE(s.pty.attr().c_lflag & ECHO);
		s.pty.send(row.typed);
		EXPECT_EQ(s.pty.wait(), 0);
		EXPECT_EQ(s.out(), row.result);
		// Only the prompt and the reader's own newline reach the screen.
		EXPECT_EQ(s.pty.transcript(), std::string(kPrompt) + "\r\n");
		expectSameTerminal(s.preset, s.pty.attr());
	}
}

TEST(Passphrase, NullAtEndOfInputOrWithoutTerminal)
{
	Session s;
	s.start();
	s.pty.send("\x04"); // VEOF on an empty line
	EXPECT_EQ(s.pty.wait(), 0);
	EXPECT_EQ(s.out(), "null\n");
	expectSameTerminal(s.preset, s.pty.attr());

	RunOptions opt;
	opt.newSession = true;
	opt.input = "not from stdin\n";
	RunResult r = run({testBin("passprobe"), kPrompt}, opt);
	EXPECT_EQ(r.out, "null\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Passphrase, TerminalPastTheSelectLimit)
{
	// FD_SETSIZE is 1024: a select() on the terminal would write past its set.
	const int fd = 1100;
	rlimit lim;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
	if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < rlim_t(fd) + 8)
		GTEST_SKIP() << "the descriptor limit here is " << lim.rlim_max;
	Session s;
	s.start({"-f", std::to_string(fd)});
	s.pty.send("s3cret\n");
	EXPECT_EQ(s.pty.wait(), 0);
	EXPECT_EQ(s.out(), "[s3cret]\n");
	EXPECT_EQ(s.pty.err(), "");
	EXPECT_EQ(s.pty.transcript(), std::string(kPrompt) + "\r\n");
	expectSameTerminal(s.preset, s.pty.attr());
}

TEST(Passphrase, EachCallWipesTheLastAnswer)
{
	Session s;
	s.start({"-2"});
	s.pty.send("longer-secret\n");
	ASSERT_TRUE(s.pty.expect(std::string("\r\n") + kPrompt));
	s.pty.send("ab\n");
	EXPECT_EQ(s.pty.wait(), 0);
	EXPECT_EQ(s.out(), "[longer-secret]\n[ab]\ntail=zero\n");
}

TEST(Passphrase, FatalSignalRestoresTheTerminalFirst)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(sig));
		Session s;
		s.start();
		s.pty.send("part");
		s.pty.kill(sig);
		EXPECT_EQ(s.pty.wait(), 128 + sig);
		EXPECT_EQ(s.out(), "");
		expectSameTerminal(s.preset, s.pty.attr());
	}
}

TEST(Passphrase, CallersHandlerSeesTheRestoredTerminal)
{
	// The handler runs with echo back on; the read is then given up.
	for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
		SCOPED_TRACE(strsignal(sig));
		Session s;
		s.start({"-h"});
		s.pty.send("part");
		s.pty.kill(sig);
		EXPECT_EQ(s.pty.wait(), 0);
		EXPECT_EQ(s.out(), "caught " + std::to_string(sig) + " echo=1\nnull\n");
		expectSameTerminal(s.preset, s.pty.attr());
	}
}

TEST(Passphrase, StopStartsTheReadOver)
{
	// Our child leads its own session, so a default stop is discarded by
	// the kernel; either way the read restarts with a fresh prompt and
	// drops what was typed before.
	for (bool handler : {false, true}) {
		SCOPED_TRACE(handler ? "handler" : "default");
		Session s;
		s.start(handler ? std::vector<std::string>{"-h"} : std::vector<std::string>{});
		s.pty.send("before");
		s.pty.kill(SIGTSTP);
		ASSERT_TRUE(s.pty.expect(std::string(kPrompt) + kPrompt)) << escaped(s.pty.transcript());
		EXPECT_FALSE(s.pty.attr().c_lflag & ECHO);
		s.pty.send("after\n");
		EXPECT_EQ(s.pty.wait(), 0);
		EXPECT_EQ(s.out(), std::string(handler ? "caught 20 echo=1\n" : "") + "[after]\n");
		expectSameTerminal(s.preset, s.pty.attr());
	}
}

} // namespace
