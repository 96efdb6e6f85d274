// Identity gathering as a user meets it: command lines and typed input
// against exact standard output, standard error and exit status.
#include "proc.h"
#include "rows.h"

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

// Drives the identprobe program through a table of command lines and typed input, and compares
// standard output, standard error and exit status exactly. Each row becomes one parameterized
// test, which puts the probe's path before the row's arguments, feeds it the row's input, and
// writes the same path over %P in the expected texts. What the probe prints of its own command
// line is cut off there; a separate test searches that part for the password. One more test runs
// the probe with standard input closed.
struct Row {
	const char *what;
	std::vector<std::string> args;
	std::string input;
	std::string out; // "%P" stands for the program name
	std::string err;
	int status;
};

// Each pass searches again from the front, so PROG must not itself contain "%P", or the loop would
// never run out of matches.
std::string subst(std::string s, const std::string &prog)
{
	for (size_t at; (at = s.find("%P")) != std::string::npos;)
		s.replace(at, 2, prog);
	return s;
}

// The probe ends its output with what the process list shows; the rows
// compare what comes before it.
std::string withoutCmdline(const std::string &out)
{
	size_t at = out.find("cmdline=");
	return at == std::string::npos ? out : out.substr(0, at);
}

const std::string USAGE = "usage: %P [-R <realm>] [-U <user>] [-P <password]>\n";
const std::string R_PROMPT = "Enter Realm Name: ";
const std::string U_PROMPT = "Enter User Name: ";
// One read keeps at most 63 bytes of a name. S63 fills it exactly, so the newline is left over and
// the next read yields an empty user; S70 runs over by "bcdefgh", which becomes the user.
const std::string S63(63, 'r');
const std::string S70 = std::string(63, 'a') + "bcdefgh";

// Rows that fail on an option expect no prompt even where input is waiting, because all options
// are parsed before anything is read. The row with a NUL gives its length, 6, to the string
// constructor; from the bare literal the string would end at "ab".
const Row rows[] = {
	{"both given, stdin unread", {"-R", "realm1", "-U", "alice"}, "",
	    "realm=\"realm1\"\nuser=\"alice\"\npassword=(null)\n", "", 0},
	{"only -P: both prompts, realm first", {"-P", "pw"}, "r1\nu1\n",
	    R_PROMPT + U_PROMPT + "realm=\"r1\"\nuser=\"u1\"\npassword=\"pw\"\n", "", 0},
	{"last -R wins", {"-R", "a", "-R", "b", "-U", "u"}, "",
	    "realm=\"b\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"value attached to its letter", {"-Rab", "-Ucd", "-Pef"}, "",
	    "realm=\"ab\"\nuser=\"cd\"\npassword=\"ef\"\n", "", 0},
	{"empty -R word: no realm prompt", {"-R", "", "-U", "u"}, "",
	    "realm=\"\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"-R -U gives the realm -U", {"-R", "-U"}, "bob\n",
	    U_PROMPT + "realm=\"-U\"\nuser=\"bob\"\npassword=(null)\n", "", 0},
	{"first word no option stops parsing", {"word", "-R", "x"}, "r\nu\n",
	    R_PROMPT + U_PROMPT + "realm=\"r\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"-- is consumed, what follows ignored", {"--", "-R", "x"}, "r\nu\n",
	    R_PROMPT + U_PROMPT + "realm=\"r\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"lone - stops parsing", {"-", "-R", "x"}, "r\nu\n",
	    R_PROMPT + U_PROMPT + "realm=\"r\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"-U after a full pair: missing value", {"-R", "r", "-U"}, "",
	    "", "%P: option requires an argument -- U\n" + USAGE, 1},
	{"-U last word: missing value", {"-U"}, "x\n",
	    "", "%P: option requires an argument -- U\n" + USAGE, 1},
	{"-q illegal", {"-q"}, "x\n", "", "%P: illegal option -- q\n" + USAGE, 1},
	{"-qR value: R never examined", {"-qR", "value"}, "", "",
	    "%P: illegal option -- q\n" + USAGE, 1},
	{"colon is illegal", {"-:"}, "", "", "%P: illegal option -- :\n" + USAGE, 1},
	{"options before a bad one have no effect", {"-R", "r", "-x", "-U", "u"}, "", "",
	    "%P: illegal option -- x\n" + USAGE, 1},
	{"long option word is letters", {"--realm"}, "", "",
	    "%P: illegal option -- -\n" + USAGE, 1},
	{"empty realm line then user prompt", {}, "\nbob\n",
	    R_PROMPT + U_PROMPT + "realm=\"\"\nuser=\"bob\"\npassword=(null)\n", "", 0},
	{"70-byte realm line feeds the user read", {}, S70 + "\n",
	    R_PROMPT + U_PROMPT + "realm=\"" + S70.substr(0, 63) + "\"\nuser=\"bcdefgh\"\npassword=(null)\n", "", 0},
	{"63-byte realm line leaves an empty user", {}, S63 + "\n",
	    R_PROMPT + U_PROMPT + "realm=\"" + S63 + "\"\nuser=\"\"\npassword=(null)\n", "", 0},
	{"62-byte line taken whole", {"-U", "u"}, std::string(62, 'x') + "\n",
	    R_PROMPT + "realm=\"" + std::string(62, 'x') + "\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"carriage return stays", {}, "r\r\nu\r\n",
	    R_PROMPT + U_PROMPT + "realm=\"r\\x0d\"\nuser=\"u\\x0d\"\npassword=(null)\n", "", 0},
	{"blanks and tabs stay", {"-U", "u"}, " r \t\n",
	    R_PROMPT + "realm=\" r \\x09\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"NUL ends the name", {"-U", "u"}, std::string("ab\0cd\n", 6),
	    R_PROMPT + "realm=\"ab\"\nuser=\"u\"\npassword=(null)\n", "", 0},
	{"end of input after realm without newline", {}, "abc", R_PROMPT + U_PROMPT, "", 1},
	{"end of input at the first prompt", {}, "", R_PROMPT, "", 1},
	{"end of input at the user prompt", {"-R", "r"}, "", U_PROMPT, "", 1},
	{"empty -P is an empty password", {"-R", "r", "-U", "u", "-P", ""}, "",
	    "realm=\"r\"\nuser=\"u\"\npassword=\"\"\n", "", 0},
	{"last -P wins", {"-R", "r", "-U", "u", "-P", "one", "-Ptwo"}, "",
	    "realm=\"r\"\nuser=\"u\"\npassword=\"two\"\n", "", 0},
};

class Identity : public ::testing::TestWithParam<Row> {};

TEST_P(Identity, ExactOutput)
{
	const Row &row = GetParam();
	std::string prog = testBin("identprobe");
	std::vector<std::string> argv = {prog};
	argv.insert(argv.end(), row.args.begin(), row.args.end());
	RunOptions opt;
	opt.input = row.input;
	RunResult r = run(argv, opt);
	EXPECT_EQ(escaped(withoutCmdline(r.out)), escaped(subst(row.out, prog))) << row.what;
	EXPECT_EQ(escaped(r.err), escaped(subst(row.err, prog))) << row.what;
	EXPECT_EQ(r.status, row.status) << row.what;
}

// gtest shows a row, in the test list and in a failure, by its description.
void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

ZELTEST_ROWS(Identity, rows);

TEST(IdentityStdin, ClosedStdinHarmlessWithBothOptions)
{
	RunOptions opt;
	opt.closedStdin = true;
	RunResult r = run({testBin("identprobe"), "-R", "r", "-U", "u"}, opt);
	EXPECT_EQ(withoutCmdline(r.out), "realm=\"r\"\nuser=\"u\"\npassword=(null)\n");
	EXPECT_EQ(r.status, 0);
}

TEST(IdentityPassword, ArgumentWordIsBlankedInProcessList)
{
	// The password comes once as a word of its own and once attached to -P, since the two sit
	// differently in the argument vector.
	for (auto args : std::vector<std::vector<std::string>>{
		 {"-R", "r", "-U", "u", "-P", "s3cret"}, {"-R", "r", "-U", "u", "-Ps3cret"}}) {
		std::vector<std::string> argv = {testBin("identprobe")};
		argv.insert(argv.end(), args.begin(), args.end());
		SCOPED_TRACE(args.back());
		RunResult r = run(argv);
		// The probe must still get the real password, so it does appear in the output; the search
		// for a leak below therefore looks only from "cmdline=" on.
		EXPECT_NE(r.out.find("password=\"s3cret\"\n"), std::string::npos);
		std::string cmdline = r.out.substr(r.out.find("cmdline="));
		EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;
		// The probe prints the NUL after each argument as '|'. This shows that the words before -P
		// came through the blanking untouched.
		EXPECT_NE(cmdline.find("-R|r|-U|u|"), std::string::npos) << cmdline;
	}
}

} // namespace
