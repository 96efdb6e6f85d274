// The bash completion of kvadm and zelemu, as bash runs it: the script is
// sourced into a bash, the completion function is called with COMP_WORDS
// and COMP_CWORD as bash sets them, and what it offers is COMPREPLY. The
// programs it asks are the built ones, found through PATH as an
// administrator's shell finds them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "keystore.h"
#include "proc.h"
#include "rows.h"

using namespace zeltest;

namespace {

const std::string kCompletionDir = ZEL_COMPLETION_DIR;

// The script sourced, then its function for WORDS[0] called with the
// cursor on the last word; COMPREPLY a word a line.
const char kDriver[] = ". \"$1\" || exit 1\n"
                       "shift\n"
                       "COMP_WORDS=(\"$@\")\n"
                       "COMP_CWORD=$(($# - 1))\n"
                       "\"_$1\"\n"
                       "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n";

struct Offer {
	std::vector<std::string> words; // sorted
	std::string err;
	int status = -1;
};

std::string binDir()
{
	std::string kvadm = binPath("kvadm");
	return kvadm.substr(0, kvadm.rfind('/'));
}

Offer complete(const std::vector<std::string> &words, const std::vector<std::string> &env, const std::string &cwd)
{
	std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", kDriver, "bash",
	    kCompletionDir + "/" + words[0]};
	argv.insert(argv.end(), words.begin(), words.end());
	RunOptions opt;
	opt.env = env;
	opt.env.push_back("PATH=" + binDir() + ":/usr/bin:/bin");
	opt.cwd = cwd;
	opt.closedStdin = true;
	RunResult r = run(argv, opt);
	Offer o;
	std::istringstream in(r.out);
	for (std::string line; std::getline(in, line);)
		o.words.push_back(line);
	std::sort(o.words.begin(), o.words.end());
	o.err = r.err;
	o.status = r.status;
	return o;
}

class Completion : public ::testing::Test {
protected:
	void SetUp() override
	{
		store_.ok({"realm-add", "--default", "example"});
		store_.ok({"realm-add", "other realm"});
		for (const char *u : {"alice", "bob smith"})
			store_.ok({"user-add", "--password-stdin", "example", u}, "pw-1\n");
		store_.ok({"user-add", "--password-stdin", "other realm", "carol"}, "pw-1\n");
		elsewhere_.ok({"realm-add", "elsewhere"});
		elsewhere_.ok({"user-add", "--password-stdin", "elsewhere", "dave"}, "pw-1\n");
		writeFile(files_ / "server.key", "");
		writeFile(files_ / "server.pem", "");
		run({"mkdir", files_ / "sub"});
	}

	struct Row {
		std::vector<std::string> words; // the last is the one completed
		std::vector<std::string> offer;
	};

	void check(const std::vector<Row> &rows, const std::vector<std::string> &env)
	{
		// A row is named by its words, each in brackets.
		auto name = [](const Row &row) {
			std::string line;
			for (const std::string &w : row.words)
				line += "[" + w + "]";
			return line;
		};
		eachRow(rows, name, [&](const Row &row) {
			Offer o = complete(row.words, env, files_.path());
			EXPECT_EQ(o.words, row.offer);
			EXPECT_EQ(o.err, "");
			EXPECT_EQ(o.status, 0);
		});
	}

	KeyStore store_, elsewhere_;
	TempDir files_;
};

TEST_F(Completion, KvadmCommandsOptionsRealmsUsersAndFiles)
{
	const std::vector<std::string> realms = {"example", "other\\ realm"};
	const std::vector<std::string> files = {"server.key", "server.pem", "sub"};
	check(
	    {
	        // Commands and options, as kvadm --help has them.
	        {{"kvadm", "key-im"}, {"key-import"}},
	        {{"kvadm", "ex"}, {"expiring", "export"}},
	        {{"kvadm", "rel"}, {"relabel"}},
	        {{"kvadm", "export", "--"}, {"--password-stdin"}},
	        {{"kvadm", "relabel", "example", ""}, {"alice", "bob\\ smith"}},
	        {{"kvadm", "realm-"}, {"realm-add", "realm-default", "realm-del"}},
	        {{"kvadm", "--"}, {"--help", "--version"}},
	        {{"kvadm", "list", "--"}, {"--json"}},
	        {{"kvadm", "key-import", "--l"}, {"--label"}},
	        {{"kvadm", "user-del", "--"}, {"--force"}},
	        // Realm labels, quoted for the shell, where a realm goes.
	        {{"kvadm", "list", ""}, realms},
	        {{"kvadm", "list", "o"}, {"other\\ realm"}},
	        {{"kvadm", "realm-del", "--force", "e"}, {"example"}},
	        {{"kvadm", "realm-default", ""}, realms},
	        {{"kvadm", "realm-add", ""}, {}}, // a new label
	        // User names of the realm named before them, however it is quoted.
	        {{"kvadm", "user-del", "example", ""}, {"alice", "bob\\ smith"}},
	        {{"kvadm", "key-import", "--password-stdin", "example", "b"}, {"bob\\ smith"}},
	        {{"kvadm", "verify", "other\\ realm", ""}, {"carol"}},
	        {{"kvadm", "list", "'other realm'", ""}, {"carol"}},
	        {{"kvadm", "list", "\"other realm\"", ""}, {"carol"}},
	        {{"kvadm", "list", "nowhere", ""}, {}},
	        {{"kvadm", "user-add", "example", ""}, {}}, // a new name
	        // The store the command line names, before the environment's.
	        {{"kvadm", "-s", elsewhere_.path(), "list", ""}, {"elsewhere"}},
	        {{"kvadm", "-s" + elsewhere_.path(), "user-del", "elsewhere", ""}, {"dave"}},
	        // File names where a file goes, and nothing where free text does.
	        {{"kvadm", "key-import", "example", "alice", "se"}, {"server.key", "server.pem"}},
	        {{"kvadm", "key-import", "example", "alice", "server.key", ""}, files},
	        {{"kvadm", "key-import", "--key-password-file", "s"}, files},
	        {{"kvadm", "key-import", "--label", ""}, {}},
	        {{"kvadm", "key-add", "--from", "server.p"}, {"server.pem"}},
	        {{"kvadm", "key-add", "example", "alice", ""}, {}},
	        {{"kvadm", "verify", "example", "alice", "sub"}, {"sub"}},
	        {{"kvadm", "-s", "sub"}, {"sub"}},
	    },
	    store_.env());
}

TEST_F(Completion, AStoreThatCannotBeReadGivesNoNamesAndNoMessage)
{
	writeFile(files_ / "garbage.db", "not a store\n");
	for (const std::string &path : {files_ / "missing.db", files_ / "garbage.db", files_ / "sub"}) {
		SCOPED_TRACE(path);
		check({{{"kvadm", "list", ""}, {}}, {{"kvadm", "user-del", "example", ""}, {}},
		          {{"kvadm", "key-im"}, {"key-import"}}},
		    {"KEYVAULT_STORE=" + path});
		check({{{"kvadm", "-s", path, "list", ""}, {}}}, store_.env());
	}
	EXPECT_FALSE(fileExists(files_ / "missing.db")); // asked, not made
}

// Names as the listing quotes them: a quote, a backslash, UTF-8 and a byte
// that is not UTF-8 come back as they are stored; a name with a control
// character, which no prompt takes, is not offered, nor the users of a
// realm so named.
TEST_F(Completion, NamesComeBackByteForByte)
{
	KeyStore odd;
	odd.ok({"realm-add", "q\"b\\s \xc3\xa9"});
	odd.ok({"realm-add", "ctl\x01"});
	for (const char *u : {"x\xff", "tab\there", "pl\\ain"})
		odd.ok({"user-add", "--password-stdin", "q\"b\\s \xc3\xa9", u}, "pw-1\n");
	odd.ok({"user-add", "--password-stdin", "ctl\x01", "hidden"}, "pw-1\n");
	std::vector<std::string> env = odd.env();
	env.push_back("LC_ALL=C"); // printf %q quotes every byte past ASCII
	check(
	    {
	        {{"kvadm", "list", ""}, {"$'q\"b\\\\s \\303\\251'"}},
	        {{"kvadm", "user-del", "'q\"b\\s \xc3\xa9'", ""}, {"$'x\\377'", "pl\\\\ain"}},
	        {{"kvadm", "user-del", "ctl", ""}, {}},
	    },
	    env);
}

TEST_F(Completion, ZelemuOptionsSpoolFoldersAndTheCommandItRuns)
{
	check(
	    {
	        {{"zelemu", "s"}, {"serve", "show"}},
	        {{"zelemu", "--sp"}, {"--spool"}},
	        {{"zelemu", "--spool", "s"}, {"sub"}}, // a folder
	        {{"zelemu", "show", ""}, {"sub"}},
	        {{"zelemu", "serve", "--"}, {"--count", "--listen"}},
	        {{"zelemu", "serve", "--count", "2", "s"}, {"sub"}},
	        {{"zelemu", "--fail", ""}, {}},
	        // The command to run, then its own words: file names where
	        // bash-completion is not there to complete them as that command's.
	        {{"zelemu", "-q", "--", "kva"}, {"kvadm"}},
	        {{"zelemu", "--spool", "sub", "privp"}, {"privpush"}},
	        {{"zelemu", "-q", "privpush", "-R", "server.k"}, {"server.key"}},
	    },
	    store_.env());
}

} // namespace
