// The device model alone: which payloads the driver takes, and with which
// errno it refuses the rest.
#include "device.h"

#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "proc.h"

using namespace zelemufx;

namespace {

// Runs one payload through deviceTake() and hands back its errno, 0 when the payload is taken.
// CERTS, when given, receives the certificate count from the result record, whether or not the
// payload was taken.
int take(int cmd, const std::string &payload, int *certs = nullptr)
{
	zelTaken t = {-1};
	int err = deviceTake(cmd, reinterpret_cast<const unsigned char *>(payload.data()), payload.size(), &t);
	if (certs)
		*certs = t.certs;
	return err;
}

// Packs the key list of server.key after EDIT has changed it, so a row differs from a good payload
// in one respect. EDIT works on the list in place and must not free it: it is still packed and
// freed here. Being a plain function pointer, it takes only lambdas without captures.
std::string keyWith(void (*edit)(nvlist_t *))
{
	nvlist_t *nvl = keyList("server.key");
	edit(nvl);
	std::string out = pack(nvl);
	nvlist_free(nvl);
	return out;
}

// The length rows change one number around an otherwise good certificate. In "lengths that wrap",
// 0xffffffff plus size + 1 comes to exactly size in 32 bits, so a sum kept in 32 bits would match
// the bytes present.
TEST(DeviceModel, JudgesPayloads)
{
	const std::string srv = der("server"), in = der("int"), root = der("root");
	const std::string key = packedKey("server.key");
	std::string corrupt = key;
	// XOR with a nonzero value always changes the byte, so this can never equal the good key.
	corrupt[0] ^= 0x5a;
	struct {
		const char *what;
		int cmd;
		std::string payload;
		int err;
		int certs;
	} rows[] = {
		{"chain of one", 16, chainBlob({srv}), 0, 1},
		{"chain of three", 16, chain3(), 0, 3},
		{"RSA key list", 17, key, 0, 0},
		{"EC key list", 17, packedKey("server-ec.key"), 0, 0},
		{"count 0", 16, word(0), EINVAL, 0},
		{"count 0 with a certificate", 16, word(0) + word(uint32_t(srv.size())) + srv, EINVAL, 0},
		{"count -1", 16, word(0xffffffff) + srv, EINVAL, 0},
		{"count beyond the blob", 16, word(0x7fffffff) + word(uint32_t(srv.size())) + srv, EINVAL, 0},
		{"empty", 16, "", EINVAL, 0},
		{"three bytes", 16, std::string("\1\0\0", 3), EINVAL, 0},
		{"length one too long", 16, word(1) + word(uint32_t(srv.size() + 1)) + srv, EINVAL, 0},
		{"length one too short", 16, word(1) + word(uint32_t(srv.size() - 1)) + srv, EINVAL, 0},
		{"lengths that wrap", 16, word(2) + word(0xffffffff) + word(uint32_t(srv.size() + 1)) + srv, EINVAL, 0},
		{"trailing byte", 16, chainBlob({srv}) + "x", EINVAL, 0},
		{"a byte between", 16, word(2) + word(uint32_t(srv.size() + 1)) + word(uint32_t(in.size())) + srv + "x" + in, EINVAL, 0},
		{"not a certificate", 16, chainBlob({srv, std::string(in.size(), 'A')}), EINVAL, 0},
		{"a key list as a chain", 16, key, EINVAL, 0},
		{"a chain as a key", 17, chain3(), EINVAL, 0},
		{"key list without %type", 17, keyWith([](nvlist_t *l) { nvlist_remove_all(l, "%type"); }), EINVAL, 0},
		{"%type 3", 17, keyWith([](nvlist_t *l) { nvlist_add_uint32(l, "%type", 3); }), EINVAL, 0},
		{"%type as int32", 17, keyWith([](nvlist_t *l) {
			 // Removed first, so that no uint32 pair of the same name stays beside the int32 one.
			 nvlist_remove_all(l, "%type");
			 nvlist_add_int32(l, "%type", 4);
		 }), EINVAL, 0},
		{"bad nvlist bytes", 17, corrupt, EINVAL, 0},
		{"cut-off nvlist", 17, key.substr(0, key.size() / 2), EINVAL, 0},
		{"unknown command", 18, chain3(), EINVAL, 0},
	};
	for (const auto &row : rows) {
		int certs = -1;
		EXPECT_EQ(take(row.cmd, row.payload, &certs), row.err) << row.what;
		if (row.err == 0) {
			// The count is compared only for accepted payloads; the 0 in a refused row is not
			// checked. Key lists must report 0.
			EXPECT_EQ(certs, row.certs) << row.what;
		}
	}
}

// Bytes from hex, for hand-made encodings.
std::string hex(const char *h)
{
	// Spaces may stand between bytes but not inside one; an odd last digit is dropped.
	std::string out;
	for (; h[0] && h[1]; h += 2) {
		while (*h == ' ')
			h++;
		out += char(std::stoi(std::string(h, 2), nullptr, 16));
	}
	return out;
}

// A SEQUENCE around content, its length in the shortest form.
std::string sequence(const std::string &content)
{
	size_t n = content.size();
	// One length byte after 0x81 holds at most 255, so CONTENT must stay below 256 bytes.
	// nested(63) is 126 bytes; with the 7 after it that makes 133, written 81 85.
	std::string len = n < 0x80 ? std::string(1, char(n)) : std::string("\x81") + char(n);
	return "\x30" + len + content;
}

// One SEQUENCE inside another, depth times, around nothing.
std::string nested(int depth)
{
	// Depth 0 gives nothing, 1 gives 30 00, 2 gives 30 02 30 00.
	std::string s;
	for (int i = 0; i < depth; i++)
		s = sequence(s);
	return s;
}

// The smallest frame has length 9: two empty SEQUENCEs of 2 bytes and a BIT STRING of 5. Tag 31
// (9f1f) is the first that needs the high form, so 9f1e is refused. The depth rows bracket the
// bound: 64 nested SEQUENCEs pass, 67 do not.
TEST(DeviceModel, ChecksCertificateFramingOnly)
{
	// A certificate's frame: SEQUENCE { SEQUENCE, SEQUENCE, BIT STRING },
	// every element whole, lengths and tags in their shortest form.
	struct {
		const char *what;
		std::string der;
		int err;
	} rows[] = {
		{"the smallest frame", hex("3009 3000 3000 0303000102"), 0},
		{"a high tag number inside", hex("300c 3003 9f1f00 3000 0303000102"), 0},
		{"deep but bounded", sequence(nested(63) + hex("3000 0303000102")), 0},
		{"a long-form length", hex("308109 3000 3000 0303000102"), EINVAL},
		{"a length with a leading zero", hex("30820009 3000 3000 0303000102"), EINVAL},
		{"indefinite length", hex("3080 3000 3000 0303000102 0000"), EINVAL},
		{"a SET outside", hex("3109 3000 3000 0303000102"), EINVAL},
		{"two parts", hex("3004 3000 3000"), EINVAL},
		{"four parts", hex("300b 3000 3000 0303000102 0500"), EINVAL},
		{"a constructed BIT STRING", hex("3009 3000 3000 2303000102"), EINVAL},
		{"an element longer than its parent", hex("300b 3002 0405 3000 0303000102"), EINVAL},
		{"a byte after the frame", hex("3009 3000 3000 0303000102 00"), EINVAL},
		{"a high tag that fits the low form", hex("300c 3003 9f1e00 3000 0303000102"), EINVAL},
		{"a high tag with a leading zero group", hex("300d 3004 9f801f00 3000 0303000102"), EINVAL},
		{"nested past the bound", sequence(nested(66) + hex("3000 0303000102")), EINVAL},
	};
	for (const auto &row : rows) {
		int certs = -1;
		EXPECT_EQ(take(16, chainBlob({row.der}), &certs), row.err) << row.what;
	}
}

TEST(DeviceModel, ChecksTheRecordBeforeThePayload)
{
	// The largest length allowed, itself included: 1000 passes and 1001 fails.
	const int cap = 1000;
	struct {
		// The lowest int is written as -2147483647 - 1 below because 2147483648 does not fit an
		// int.
		int cmd, len, err;
	} rows[] = {
		{16, 1, 0},
		{17, cap, 0},
		{16, cap + 1, EINVAL},
		{17, 0, EINVAL},
		{16, -1, EINVAL},
		{16, -2147483647 - 1, EINVAL},
		{15, 10, EINVAL},
		{0, 10, EINVAL},
	};
	for (const auto &row : rows)
		EXPECT_EQ(deviceCheckRecord(row.cmd, row.len, cap), row.err) << row.cmd << " " << row.len;
}

} // namespace
