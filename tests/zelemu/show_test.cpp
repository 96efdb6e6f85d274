// zelemu show: what a spool holds, decoded, and whether its key belongs to
// its chain.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "fixtures.h"
#include "proc.h"
#include "rows.h"

using namespace zeltest;
using namespace zelemufx;

namespace {

// A folder standing in for a spool; the tests write items into it directly instead of running a
// loader. In the item names the number before the dash gives the age, and the one after it goes
// with the kind: 16 for a certificate chain, 17 for a private key.
struct Spool {
	TempDir dir;
	void put(const std::string &name, const std::string &bytes) { writeFile(dir / name, bytes); }
	RunResult show() { return run({binPath("zelemu"), "show", dir.path()}); }
};


TEST(Show, DecodesChainAndMaskedKey)
{
	Spool s;
	std::string key = packedKey("server.key");
	s.put("0001-16.bin", chain3());
	s.put("0002-17.bin", key);
	RunResult r = s.show();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	// The expected text stops at the second certificate's issuer; the third certificate is covered
	// only by the count and the total size in the first line.
	const std::string head =
	    "0001-16.bin: certificate chain, 3 certificates, 2517 bytes\n"
	    "  certificate 1: 870 bytes\n"
	    "    subject: CN=server.example.test,O=Example\n"
	    "    issuer:  CN=Example Intermediate CA,O=Example\n"
	    "    SHA-256: AB:2B:37:53:6C:D7:AA:97:96:EC:E5:AC:88:36:88:F2:A2:4E:AB:55:EF:B5:B4:D1:91:09:8C:BD:76:96:8D:BA\n"
	    "  certificate 2: 836 bytes\n"
	    "    subject: CN=Example Intermediate CA,O=Example\n"
	    "    issuer:  CN=Example Root CA,O=Example\n";
	EXPECT_EQ(r.out.substr(0, head.size()), head);
	// The size is taken from the packed key, so it follows the fixture. The modulus is checked by
	// its first three bytes only, and 0xd shows that bytes print without a leading zero.
	const std::string keyHead = "0002-17.bin: private key, " + std::to_string(key.size()) +
	    " bytes\nnvlist version: 0\n\t%type = 0x4\n\tlabel = server\n\tkey_type = rsa\n\tmodulus = 0xf6 0xd 0x44 ";
	EXPECT_NE(r.out.find(keyHead), std::string::npos) << r.out;
	for (const char *secret : {"private_exponent", "prime_1", "prime_2"})
		EXPECT_NE(r.out.find(std::string("\t") + secret + " = <masked>\n"), std::string::npos) << secret;
	// Starting at the prime_2 line also proves that nothing is printed between the end of the
	// key's list and the verdict.
	const std::string last = "\tprime_2 = <masked>\nkey 0002-17.bin belongs to the first certificate of 0001-16.bin: yes\n";
	// Without this check a shorter output would make the unsigned subtraction below wrap, and
	// substr would throw instead of failing with a message.
	ASSERT_GE(r.out.size(), last.size());
	EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
	EXPECT_EQ(r.out.find("private_exponent = 0x"), std::string::npos);
}

TEST(Show, TellsWhetherTheNewestKeyBelongsToTheNewestChain)
{
	struct {
		const char *what;
		std::vector<std::pair<std::string, std::string>> items;
		std::string last;
		int status;
	} rows[] = {
		{"rsa chain, another rsa key", {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("other.key")}},
		    "key 0002-17.bin belongs to the first certificate of 0001-16.bin: no\n", 1},
		{"ec chain, its ec key", {{"0001-16.bin", ecChain()}, {"0002-17.bin", packedKey("server-ec.key")}},
		    "key 0002-17.bin belongs to the first certificate of 0001-16.bin: yes\n", 0},
		{"ec chain, the rsa key", {{"0001-16.bin", ecChain()}, {"0002-17.bin", packedKey("server.key")}},
		    "key 0002-17.bin belongs to the first certificate of 0001-16.bin: no\n", 1},
		{"rsa chain, the ec key", {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("server-ec.key")}},
		    "key 0002-17.bin belongs to the first certificate of 0001-16.bin: no\n", 1},
		// The key first, then the chain: order in the spool does not matter.
		{"key before chain", {{"0001-17.bin", packedKey("server-ec.key")}, {"0002-16.bin", ecChain()}},
		    "key 0001-17.bin belongs to the first certificate of 0002-16.bin: yes\n", 0},
		{"newest of two keys", {{"0001-16.bin", chain3()}, {"0002-17.bin", packedKey("other.key")}, {"0003-17.bin", packedKey("server.key")}},
		    "key 0003-17.bin belongs to the first certificate of 0001-16.bin: yes\n", 0},
		{"newest of two chains", {{"0001-16.bin", chain3()}, {"0002-16.bin", ecChain()}, {"0003-17.bin", packedKey("server.key")}},
		    "key 0003-17.bin belongs to the first certificate of 0002-16.bin: no\n", 1},
	};
	eachRow(rows, [&](const auto &row) {
		Spool s;
		for (const auto &it : row.items)
			s.put(it.first, it.second);
		RunResult r = s.show();
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, row.status) << row.last;
		ASSERT_GE(r.out.size(), row.last.size());
		EXPECT_EQ(r.out.substr(r.out.size() - row.last.size()), row.last);
	});
}

// Returns a copy, since the looked-up pointer leads into the list's own memory. EXPECT is used
// because ASSERT cannot return from a function with a result; after a failed lookup the pointer is
// null and the count 0, which gives an empty vector.
std::vector<uint8_t> bytesOf(nvlist_t *nvl, const char *name)
{
	uint8_t *a = nullptr;
	uint_t n = 0;
	EXPECT_EQ(nvlist_lookup_uint8_array(nvl, name, &a, &n), 0) << name;
	return std::vector<uint8_t>(a, a + n);
}

// The edits below rely on an add replacing the pair of the same name, which holds for a list made
// with unique names. The list takes its own copy of the bytes, so the vector may go when this
// returns.
void setBytes(nvlist_t *nvl, const char *name, std::vector<uint8_t> v)
{
	ASSERT_EQ(nvlist_add_uint8_array(nvl, name, v.data(), uint_t(v.size())), 0);
}

void flipByte(nvlist_t *nvl, const char *name, size_t at)
{
	std::vector<uint8_t> v = bytesOf(nvl, name);
	ASSERT_LT(at, v.size());
	// Flipping the lowest bit changes the byte whatever it held and keeps the length, so the part
	// stays well formed but wrong. Writing a fixed value could happen to leave it as it was.
	v[at] ^= 0x01;
	setBytes(nvl, name, v);
}

BIGNUM *bnOf(nvlist_t *nvl, const char *name)
{
	std::vector<uint8_t> v = bytesOf(nvl, name);
	return BN_bin2bn(v.data(), int(v.size()), nullptr);
}

std::vector<uint8_t> bytesOfBn(const BIGNUM *b)
{
	std::vector<uint8_t> v(size_t(BN_num_bytes(b)));
	BN_bn2bin(b, v.data());
	return v;
}

// A key whose first "prime" is another key's modulus: n = pq, d the
// inverse of e modulo lcm(p - 1, q - 1), the CRT parts derived from them;
// all its arithmetic holds, but p is no prime and the key signs nothing
// that its public half verifies.
void compositeFirstPrime(nvlist_t *l)
{
	nvlist_t *other = keyList("other.key");
	BIGNUM *p = bnOf(other, "modulus"), *q = bnOf(l, "prime_2"), *e = bnOf(l, "public_exponent");
	nvlist_free(other);
	BN_CTX *ctx = BN_CTX_new();
	BIGNUM *n = BN_new(), *pm = BN_new(), *qm = BN_new(), *g = BN_new(), *lcm = BN_new(), *d = BN_new();
	ASSERT_TRUE(BN_mul(n, p, q, ctx) && BN_sub(pm, p, BN_value_one()) && BN_sub(qm, q, BN_value_one()) &&
	            BN_gcd(g, pm, qm, ctx) && BN_mul(lcm, pm, qm, ctx) && BN_div(lcm, nullptr, lcm, g, ctx) &&
	            BN_mod_inverse(d, e, lcm, ctx) != nullptr);
	setBytes(l, "modulus", bytesOfBn(n));
	setBytes(l, "prime_1", bytesOfBn(p));
	setBytes(l, "private_exponent", bytesOfBn(d));
	for (BIGNUM *b : {p, q, e, n, pm, qm, g, lcm, d})
		BN_free(b);
	BN_CTX_free(ctx);
}

// Lists as kvadm key-add stores them, pairs exactly as given: the verdict
// builds the key from the whole list, so a private half that does not go
// with the public half (which matches the certificate) is caught.
TEST(Show, ChecksTheWholeKeyNotOnlyItsPublicHalf)
{
	const std::string mismatch = "no (the key's private part does not match its public part)\n";
	struct {
		const char *what;
		const char *pem;
		bool crt;
		void (*edit)(nvlist_t *);
		std::string verdict;
	} rows[] = {
	    {"one byte of d flipped", "server.key", false,
	        [](nvlist_t *l) { flipByte(l, "private_exponent", 100); }, mismatch},
	    {"private half of another key", "server.key", false,
	        [](nvlist_t *l) {
		        nvlist_t *other = keyList("other.key");
		        for (const char *n : {"private_exponent", "prime_1", "prime_2"})
			        setBytes(l, n, bytesOf(other, n));
		        nvlist_free(other);
	        },
	        mismatch},
	    {"with its CRT parts", "server.key", true, [](nvlist_t *) {}, "yes\n"},
	    {"a first prime that is no prime", "server.key", false, compositeFirstPrime, mismatch},
	    {"a wrong CRT coefficient", "server.key", true,
	        [](nvlist_t *l) { flipByte(l, "coefficient", 10); }, mismatch},
	    {"EC scalar changed", "server-ec.key", false, [](nvlist_t *l) { flipByte(l, "value", 31); },
	        mismatch},
	    {"exponents of 1, which go together", "server.key", false,
	        [](nvlist_t *l) {
		        setBytes(l, "public_exponent", {1});
		        setBytes(l, "private_exponent", {1});
	        },
	        "no (the key's public part is not valid)\n"},
	    {"EC scalar zero", "server-ec.key", false, [](nvlist_t *l) { setBytes(l, "value", {0}); },
	        "no (the key's private part is not valid)\n"},
	    {"no prime_2", "server.key", false, [](nvlist_t *l) { nvlist_remove_all(l, "prime_2"); },
	        "no (the key has no prime_2)\n"},
	    {"no EC scalar", "server-ec.key", false, [](nvlist_t *l) { nvlist_remove_all(l, "value"); },
	        "no (the key has no value)\n"},
	    {"an unknown type", "server.key", false,
	        [](nvlist_t *l) { nvlist_add_string(l, "key_type", "dsa"); },
	        "no (the key is neither RSA nor EC)\n"},
	    {"an EC point off the curve", "server-ec.key", false,
	        [](nvlist_t *l) { flipByte(l, "ec_point", 64); },
	        "no (the key's EC point cannot be decoded)\n"},
	    {"only some CRT parts", "server.key", true,
	        [](nvlist_t *l) { nvlist_remove_all(l, "exponent_2"); },
	        "no (the key has only some of exponent_1, exponent_2 and coefficient)\n"},
	    {"a part that is no uint8 array", "server.key", false,
	        [](nvlist_t *l) { nvlist_remove_all(l, "prime_1"); nvlist_add_string(l, "prime_1", "7"); },
	        "no (the key's prime_1 is not a non-empty uint8 array)\n"},
	    {"no key_type", "server.key", false, [](nvlist_t *l) { nvlist_remove_all(l, "key_type"); },
	        "no (the key has no key_type)\n"},
	};
	eachRow(rows, [&](const auto &row) {
		nvlist_t *l = keyList(row.pem, row.crt);
		row.edit(l);
		Spool s;
		s.put("0001-16.bin", std::string(row.pem) == "server.key" ? chain3() : ecChain());
		s.put("0002-17.bin", pack(l));
		nvlist_free(l);
		RunResult r = s.show();
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, row.verdict == "yes\n" ? 0 : 1);
		const std::string last = "key 0002-17.bin belongs to the first certificate of 0001-16.bin: " + row.verdict;
		ASSERT_GE(r.out.size(), last.size());
		EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
	});
}

// With no pair to compare there is no verdict line, and the status is 0. Failures to read the
// spool or to write the output give 125, which keeps them apart from a "no".
TEST(Show, NothingToCompareAndFailures)
{
	Spool onlyChain;
	onlyChain.put("0001-16.bin", chainBlob({der("server")}));
	onlyChain.put("notes.txt", "not an item");
	RunResult r = onlyChain.show();
	EXPECT_EQ(r.status, 0);
	// 57 is the length of this line with its newline. What follows it is not compared here.
	EXPECT_EQ(r.out.substr(0, 57), "0001-16.bin: certificate chain, 1 certificate, 878 bytes\n");
	EXPECT_EQ(r.out.find("belongs"), std::string::npos);
	EXPECT_EQ(r.out.find("notes"), std::string::npos);

	Spool empty;
	r = empty.show();
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);

	r = run({binPath("zelemu"), "show", empty.dir / "missing"});
	// The slash binds tighter than the plus, so the path is joined first and then put into the
	// message.
	EXPECT_EQ(r.err, "zelemu: " + empty.dir / "missing" + ": No such file or directory\n");
	EXPECT_EQ(r.status, 125);

	// Writing to /dev/full fails with ENOSPC, so show must notice that its output was lost instead
	// of ending with 0.
	RunOptions toFull;
	toFull.stdoutPath = "/dev/full";
	r = run({binPath("zelemu"), "show", onlyChain.dir.path()}, toFull);
	EXPECT_EQ(r.err, "zelemu: standard output: No space left on device\n");
	EXPECT_EQ(r.status, 125);

	Spool corrupt;
	// One byte after a well-formed chain is enough for a refusal. The empty output below shows
	// that the item is checked whole before any of it is printed.
	corrupt.put("0001-16.bin", chain3() + "x");
	r = corrupt.show();
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "zelemu: " + corrupt.dir / "0001-16.bin" + ": not an item the driver takes\n");
	EXPECT_EQ(r.status, 125);
}

// The refusal must come with status 125 and an empty standard output. A FIFO is the case that
// could hang: a plain open for reading waits until a writer comes, and here none does.
TEST(Show, RefusesFilesOfTheWrongKind)
{
	// Each stands under an item's name; none may hang show or exhaust it.
	// The last is framed as a certificate, as the driver checks, but is none.
	const std::string framed = chainBlob({std::string("\x30\x09\x30\x00\x30\x00\x03\x03\x00\x01\x02", 11)});
	struct {
		const char *what;
		// The framed bytes are handed to each maker as an argument because a function pointer
		// cannot capture them; most makers ignore them.
		void (*make)(const std::string &path, const std::string &framed);
		std::string why;
	} rows[] = {
		{"FIFO", [](const std::string &path, const std::string &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
		    "not a regular file"},
		{"folder", [](const std::string &path, const std::string &) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
		    "not a regular file"},
		{"link to a chain", [](const std::string &path, const std::string &) {
			 // The target is a good chain, so the link itself is what gets refused. The message is
			 // the text of ELOOP, which open gives for a link under O_NOFOLLOW.
			 writeFile(path + ".real", chain3());
			 ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
		 }, "Too many levels of symbolic links"},
		{"1 TiB, sparse", [](const std::string &path, const std::string &) {
			 writeFile(path, "");
			 // Truncating upwards leaves a hole, so the file takes hardly any disk space. The
			 // shift needs a 64-bit operand: 1 << 40 is 1099511627776.
			 ASSERT_EQ(truncate(path.c_str(), 1LL << 40), 0);
		 }, "1099511627776 bytes, more than the driver takes (2147483647)"},
		{"2 GiB, sparse", [](const std::string &path, const std::string &) {
			 writeFile(path, "");
			 // 1 << 31 is 2147483648, one byte over the limit of 2147483647, so this row tests the
			 // boundary itself.
			 ASSERT_EQ(truncate(path.c_str(), 1LL << 31), 0);
		 }, "2147483648 bytes, more than the driver takes (2147483647)"},
		{"empty", [](const std::string &path, const std::string &) { writeFile(path, ""); },
		    "not an item the driver takes"},
		{"framed, not a certificate", [](const std::string &path, const std::string &f) { writeFile(path, f); },
		    "not an item the driver takes"},
	};
	for (const auto &row : rows) {
		Spool s;
		std::string path = s.dir / "0001-16.bin";
		// An ASSERT that fails inside a maker returns from the maker only; the checks below still
		// run for that row.
		row.make(path, framed);
		RunResult r = s.show();
		EXPECT_EQ(r.out, "") << row.what;
		EXPECT_EQ(r.err, "zelemu: " + path + ": " + row.why + "\n") << row.what;
		EXPECT_EQ(r.status, 125) << row.what;
	}
}

TEST(Show, AFailureLineComesAfterWhatWasPrinted)
{
	// Standard output and standard error on one pipe, as under a log
	// collector: the item printed first stays first, though standard
	// output is a pipe that stdio fills before it writes.
	Spool s;
	s.put("0001-16.bin", chain3());
	s.put("0002-17.bin", "");
	RunResult r = run({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", binPath("zelemu"), "show", s.dir.path()});
	const std::string failure = "zelemu: " + s.dir / "0002-17.bin" + ": not an item the driver takes\n";
	EXPECT_EQ(r.out.rfind("0001-16.bin: certificate chain, 3 certificates, 2517 bytes\n", 0), 0u) << r.out;
	ASSERT_GE(r.out.size(), failure.size());
	EXPECT_EQ(r.out.substr(r.out.size() - failure.size()), failure) << r.out;
	EXPECT_EQ(r.status, 125);
}

TEST(Show, OrdersItemsByNumberNotWidth)
{
	// Past 999,999,999 the names grow a digit; the newest key is still last.
	Spool s;
	// Sorted as text, 1000000000 would come before 999999999, since "1" is less than "9". Taking
	// the older key 0002 would give "no", because it is other.key.
	s.put("0002-17.bin", packedKey("other.key"));
	s.put("999999999-16.bin", chain3());
	s.put("1000000000-17.bin", packedKey("server.key"));
	RunResult r = s.show();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	size_t a = r.out.find("0002-17.bin: private key"), b = r.out.find("999999999-16.bin: certificate chain"),
	       c = r.out.find("1000000000-17.bin: private key");
	// find gives npos, the largest size_t, for missing text. The two comparisons and the test of c
	// together therefore prove that all three lines are present and in order.
	EXPECT_TRUE(a < b && b < c && c != std::string::npos) << r.out;
	const std::string last = "key 1000000000-17.bin belongs to the first certificate of 999999999-16.bin: yes\n";
	ASSERT_GE(r.out.size(), last.size());
	EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

} // namespace

TEST(Show, EscapesControlBytesOfStoredText)
{
	// A label or an attribute name is stored text: none of its bytes may
	// steer the terminal or end the line and forge the next one. Text
	// without control bytes prints as it is, UTF-8 included.
	struct {
		const char *what;
		std::string name, value; // the pair added to the key's list
		// A control byte prints as \x and two lowercase hex digits: tab becomes \x09 and DEL \x7f.
		// A backslash already in the text is not doubled.
		std::string line;        // as it must print
	} rows[] = {
		{"plain label", "label", "server", "\tlabel = server\n"},
		{"UTF-8 label", "label", "s\xc3\xa9rveur \\n", "\tlabel = s\xc3\xa9rveur \\n\n"},
		{"title, clear and a forged line", "label", "x\x1b]0;owned\x07\x1b[2J\nnkeys= 0",
		    "\tlabel = x\\x1b]0;owned\\x07\\x1b[2J\\x0ankeys= 0\n"},
		{"tab and DEL", "label", "a\tb\x7f", "\tlabel = a\\x09b\\x7f\n"},
		{"a secret's name", "x\r\nnkeys= 0", "hidden", "\tx\\x0d\\x0ankeys= 0 = <masked>\n"},
	};
	for (const auto &row : rows) {
		Spool s;
		nvlist_t *nvl = keyList("server.key");
		ASSERT_EQ(nvlist_add_string(nvl, row.name.c_str(), row.value.c_str()), 0);
		// The key is the only item, so there is no verdict and the status is 0.
		s.put("0001-17.bin", pack(nvl));
		nvlist_free(nvl);
		RunResult r = s.show();
		EXPECT_EQ(r.status, 0) << row.what;
		EXPECT_NE(r.out.find(row.line), std::string::npos) << row.what << "\n" << r.out;
		// Newline and tab are left out of this set because show prints them itself. The explicit
		// length gives the four bytes to look for.
		EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x07\x7f\r", 4)), std::string::npos) << row.what;
		EXPECT_EQ(r.out.find("\nnkeys= 0"), std::string::npos) << row.what;
	}
}

#if !ZEL_SANITIZED
// Not built with sanitizers: AddressSanitizer alone reserves far more address space than the limit
// set here.
TEST(Show, HoldsOneItemBesidesTheNewestKeyAndChain)
{
	// 24 items of 16 MiB: holding all of them takes 384 MiB, more than the
	// 256 MiB of address space the helper is given; one at a time, plus
	// the newest key kept for the verdict, fits. The last row is the
	// bound's control: a spool that fits either way.
	struct {
		const char *what;
		int items;
	} rows[] = {{"24 large keys", 24}, {"2 large keys", 2}};
	// Without prlimit the test ends early and counts as passed, with only the printed note to
	// tell.
	if (system("command -v prlimit >/dev/null 2>&1") != 0) {
		printf("skipped: no prlimit to bound the helper's memory\n");
		return;
	}
	for (const auto &row : rows) {
		Spool s;
		nvlist_t *nvl = keyList("server.key");
		std::vector<uchar_t> big(16u << 20, 0x5a);
		ASSERT_EQ(nvlist_add_byte_array(nvl, "padding", big.data(), uint_t(big.size())), 0);
		// Packed once and written under each name, so the items differ only in their number.
		std::string bytes = pack(nvl);
		nvlist_free(nvl);
		for (int i = 1; i <= row.items; i++) {
			char name[32];
			snprintf(name, sizeof name, "%04d-17.bin", i);
			s.put(name, bytes);
		}
		// prlimit sets the limit and then becomes zelemu by exec, so the bound of 268435456 bytes
		// holds for show and not for this test.
		RunResult r = run({"prlimit", "--as=" + std::to_string(256u << 20), binPath("zelemu"), "show", s.dir.path()});
		EXPECT_EQ(r.err, "") << row.what;
		EXPECT_EQ(r.status, 0) << row.what;
		char last[64];
		snprintf(last, sizeof last, "%04d-17.bin: private key, %zu bytes\n", row.items, bytes.size());
		// Numbering starts at 1, so the last item's number equals the count. Finding its line
		// proves that show got through to the newest item.
		EXPECT_NE(r.out.find(last), std::string::npos) << row.what;
	}
}
#endif
