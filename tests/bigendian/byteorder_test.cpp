// What reaches the driver is in the host's byte order: on a big-endian host
// the words of the chain blob and of the private-key payload read most
// significant byte first, on a little-endian one least significant first. Runs natively and, in
// the s390x build, under qemu, where it is the big-endian case.
#include "chainrun.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <stdint.h>

using namespace zeltest;

namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// N bytes of V, spelled out in the host's order.
std::string hostBytes(uint32_t v, int n)
{
	std::string out;
	for (int i = 0; i < n; i++) {
		int shift = kBigEndian ? 8 * (n - 1 - i) : 8 * i;
		out += (char)((v >> shift) & 0xff);
	}
	return out;
}
std::string word(uint32_t v) { return hostBytes(v, 4); }
std::string half(uint16_t v) { return hostBytes(v, 2); }

// The recorded security item, split into its first line and the payload.
void splitItem(const std::string &item, std::string *head, std::string *payload)
{
	size_t nl = item.find('\n');
	ASSERT_NE(nl, std::string::npos) << escaped(item);
	*head = item.substr(0, nl);
	*payload = item.substr(nl + 1);
}

TEST(ByteOrder, ChainBlobWordsAreInTheHostsOrder)
{
	using namespace chaintest;
	std::string db = Fixtures::get().internalDb("rsa", Cas::All);
	Outcome o = pushFake(db, {"-U", "U"});
	ASSERT_EQ(o.r.status, 0) << o.r.err;
	std::string head, blob;
	splitItem(o.item, &head, &blob);

	std::vector<Entry> chain =
	    exportChain(db, {{"Server-Cert", ""}, {intNick("rsa"), ""}, {rootNick("rsa"), ""}});
	ASSERT_EQ(chain.size(), 3u);
	// The count 3, spelled out.
	EXPECT_EQ(escaped(blob.substr(0, 4)),
	    kBigEndian ? "\\x00\\x00\\x00\\x03" : "\\x03\\x00\\x00\\x00");
	std::string expected = word(3);
	for (const auto &e : chain)
		expected += word((uint32_t)e.der.size());
	for (const auto &e : chain)
		expected += e.der;
	EXPECT_EQ(escaped(blob.substr(0, 16)), escaped(expected.substr(0, 16)));
	EXPECT_TRUE(blob == expected) << "the certificates differ after the header";
	EXPECT_EQ(head, "16 -1 " + std::to_string(expected.size()));
}

TEST(ByteOrder, PrivateKeyPayloadIsInTheHostsOrder)
{
	TempDir dir;
	std::string store = dir / "kv.db";
	auto kvadm = [&](std::vector<std::string> args, const std::string &input = "") {
		args.insert(args.begin(), {binPath("kvadm"), "-s", store});
		RunOptions opt;
		opt.input = input;
		RunResult r = run(args, opt);
		ASSERT_EQ(r.status, 0) << r.err;
	};
	kvadm({"init"});
	kvadm({"realm-add", "--default", "R"});
	// A cheap derivation: the emulator runs scrypt's defaults slowly.
	kvadm({"user-add", "--password-stdin", "--kdf", "pbkdf2:1000", "R", "U"}, "pw\n");
	kvadm({"key-add", "--password-stdin", "R", "U", "%type=uint32:4"}, "pw\n");

	RunOptions opt;
	opt.env = {"KEYVAULT_STORE=" + store, "LD_PRELOAD=" + libPath("libzelfake.so"),
	    "ZELFAKE_OUT=" + dir / "item", "ASAN_OPTIONS=verify_asan_link_order=0"};
	RunResult r = run({binPath("privpush"), "-R", "R", "-U", "U", "-P", "pw"}, opt);
	ASSERT_EQ(r.status, 0) << r.err;
	std::string head, payload;
	splitItem(readFile(dir / "item"), &head, &payload);

	// Native encoding; the writer's byte order (0 big, 1 little); the list's
	// version and flags (the provider's choice, read back in host order);
	// then the one pair "%type", uint32 4, and the end of the list.
	ASSERT_GE(payload.size(), 12u);
	std::string flags = payload.substr(8, 4);
	uint32_t nvflag = 0;
	for (int i = 0; i < 4; i++)
		nvflag |= (uint32_t)(unsigned char)flags[i] << (kBigEndian ? 8 * (3 - i) : 8 * i);
	EXPECT_LE(nvflag, 3u) << "flags not in the host's order: " << escaped(flags);
	std::string expected = std::string("\0", 1) + (kBigEndian ? '\0' : '\1') +
	    std::string(2, '\0') + word(0) + flags + word(32) + half(6) + half(0) + word(1) +
	    word(6) + std::string("%type\0\0\0", 8) + word(4) + word(0) + word(0);
	EXPECT_EQ(escaped(payload), escaped(expected));
	EXPECT_EQ(head, "17 -1 " + std::to_string(expected.size()));
}

} // namespace
