// What reaches the driver is in the host's byte order: on a big-endian host
// the words of the chain blob and of the private-key payload read most
// significant byte first, on a little-endian one least significant first. Runs natively and, in
// the s390x build, under qemu, where it is the big-endian case.
#include "fakedevice.h"
#include "keystore.h"
#include "nssfixture.h"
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

TEST(ByteOrder, ChainBlobWordsAreInTheHostsOrder)
{
	using namespace chaintest;
	std::string db = Fixtures::get().internalDb("rsa", Cas::All);
	FakeDevice dev;
	RunOptions opt = Fixtures::nssOptions(db);
	dev.addTo(opt, {kChainpushAsan});
	RunResult r = run({binPath("chainpush"), "-R", kRealm, "-U", "U"}, opt);
	ASSERT_EQ(r.status, 0) << r.err;
	std::string head, blob;
	ASSERT_TRUE(dev.itemParts(&head, &blob)) << escaped(dev.item());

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
	KeyStore store;
	store.ok({"realm-add", "--default", "R"});
	store.ok({"user-add", "--password-stdin", "R", "U"}, "pw\n");
	store.addKey("R", "U", "pw", {"%type=uint32:4"});

	FakeDevice dev;
	RunOptions opt;
	opt.env = store.env();
	dev.addTo(opt);
	RunResult r = run({binPath("privpush"), "-R", "R", "-U", "U", "-P", "pw"}, opt);
	ASSERT_EQ(r.status, 0) << r.err;
	std::string head, payload;
	ASSERT_TRUE(dev.itemParts(&head, &payload)) << escaped(dev.item());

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
