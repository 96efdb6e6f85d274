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

int take(int cmd, const std::string &payload, int *certs = nullptr)
{
	zelTaken t = {-1};
	int err = deviceTake(cmd, reinterpret_cast<const unsigned char *>(payload.data()), payload.size(), &t);
	if (certs)
		*certs = t.certs;
	return err;
}

std::string keyWith(void (*edit)(nvlist_t *))
{
	nvlist_t *nvl = keyList("server.key");
	edit(nvl);
	std::string out = pack(nvl);
	nvlist_free(nvl);
	return out;
}

TEST(DeviceModel, JudgesPayloads)
{
	const std::string srv = der("server"), in = der("int"), root = der("root");
	const std::string key = packedKey("server.key");
	std::string corrupt = key;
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
			EXPECT_EQ(certs, row.certs) << row.what;
		}
	}
}

TEST(DeviceModel, ChecksTheRecordBeforeThePayload)
{
	const int cap = 1000;
	struct {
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
