// The one failure line of our programs, run as a program meets it: the
// text on standard error byte for byte with its control bytes escaped,
// the exit hook given the same text, the wipes last-first, the status.
#include "proc.h"

#include <gtest/gtest.h>

using namespace zeltest;

namespace {

TEST(Fail, LineHookWipesAndStatus)
{
	const std::string hostile = "a\nfailchild: forged\x1b]0;title\x07 \x7f\t\xc3\xa9";
	const std::string shown = "a\\x0afailchild: forged\\x1b]0;title\\x07 \\x7f\\x09\xc3\xa9";
	const struct {
		const char *what;
		std::vector<std::string> args;
		std::string out, err;
		int status;
		std::string stdoutPath;
	} rows[] = {
	    {"a line and on", {"say", hostile}, "out", "failchild: said " + shown + "\n", 0, ""},
	    {"the line, the hook, the wipes", {"exit", hostile}, "",
	        "failchild: failed " + shown + "\nhook [failed " + shown + "]\nwipe second\nwipe first\n", 2, ""},
	    // A failure in the hook is told, and the run ends with its status,
	    // the wipes run once and the hook is not called again.
	    {"the hook fails", {"hookfails", "x"}, "",
	        "failchild: failed x\nhook [failed x]\nfailchild: in the hook\nwipe second\nwipe first\n", 5, ""},
	    {"leave keeps the status", {"leave", "kept", "3"}, "kept", "wipe second\nwipe first\n", 3, ""},
	    {"leave with success", {"leave", "kept", "0"}, "kept", "wipe second\nwipe first\n", 0, ""},
	    // What could not reach standard output turns a success into a failure...
	    {"unwritable output", {"leave", "lost", "0"}, "", "wipe second\nwipe first\n", 1, "/dev/full"},
	    // ...and a failure keeps its own status.
	    {"unwritable output, failing", {"leave", "lost", "3"}, "", "wipe second\nwipe first\n", 3, "/dev/full"},
	    {"nothing written", {"leave", "", "0"}, "", "wipe second\nwipe first\n", 0, "/dev/full"},
	    // More wipes than the table holds is a programming error.
	    {"too many wipes", {"toomany"}, "", "", 128 + 6, ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		std::vector<std::string> argv = {testBin("failchild")};
		argv.insert(argv.end(), row.args.begin(), row.args.end());
		RunOptions opt;
		opt.stdoutPath = row.stdoutPath;
		RunResult r = run(argv, opt);
		// A user-mode emulator says itself that its guest aborted.
		const std::string emulatorNote = "qemu: uncaught target signal";
		if (!emulatorPrefix().empty() && r.err.compare(0, emulatorNote.size(), emulatorNote) == 0)
			r.err.erase(0, r.err.find('\n') + 1);
		EXPECT_EQ(escaped(r.err), escaped(row.err));
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.status, row.status);
	}
}

} // namespace
