// The derivation's parameter text against what OpenSSL can derive and
// what a login may cost: the parser accepts exactly the parameters that
// derive, and none above the caps.
#include <errno.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kdf.h"

namespace {

// Whether OpenSSL itself derives scrypt at N, R, P, with memory enough.
bool opensslDerives(uint64_t n, uint32_t r, uint32_t p)
{
	unsigned char out[32];
	return EVP_PBE_scrypt("pw", 2, reinterpret_cast<const unsigned char *>("salt"), 4, n, r, p,
	           (uint64_t)1 << 31, out, sizeof out) == 1;
}

TEST(KvKdfParse, AcceptsExactlyWhatDerivesWithinTheCaps)
{
	const struct {
		const char *text;
		int rc;
		bool derive; // cheap enough to derive here, to show it does
	} rows[] = {
		{"scrypt", 0, false},
		{"pbkdf2", 0, false},
		{"scrypt:1024:1:1", 0, true},
		{"scrypt:2:1:1", 0, true},
		{"scrypt:32768:1:1", 0, true},      // r = 1: N up to 2^15
		{"scrypt:65536:1:1", EINVAL, false}, // OpenSSL refuses it (below)
		{"scrypt:65536:2:1", 0, true},
		{"scrypt:1024:1:4096", 0, false},    // N*r*p = 2^22: the cap
		{"scrypt:1024:1:4097", E2BIG, false},
		{"scrypt:1048576:4:1", 0, false},    // 2^22 again, 512 MiB
		{"scrypt:1048576:8:1", E2BIG, false},
		{"scrypt:16384:8:1048576", E2BIG, false},
		{"scrypt:16384:1:1048576", E2BIG, false}, // hours, in 136 MiB
		{"scrypt:4294967296:1048576:1048576", E2BIG, false}, // no overflow on the way
		{"scrypt:1000:1:1", EINVAL, false},  // not a power of two
		{"scrypt:1:1:1", EINVAL, false},
		{"scrypt:1024:0:1", EINVAL, false},
		{"scrypt:1024:1:0", EINVAL, false},
		{"scrypt:8589934592:1:1", EINVAL, false},
		{"scrypt:1024:1", EINVAL, false},
		{"scrypt:1024:1:1:", EINVAL, false},
		{"pbkdf2:1", 0, true},
		{"pbkdf2:5000000", 0, false},
		{"pbkdf2:5000001", E2BIG, false},
		{"pbkdf2:4294967296", E2BIG, false},
		{"pbkdf2:99999999999", EINVAL, false},
		{"pbkdf2:0", EINVAL, false},
		{"pbkdf2:1x", EINVAL, false},
		{"pbkdf2:", EINVAL, false},
		{"md5", EINVAL, false},
		{"", EINVAL, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.text);
		kvKdf k;
		memset(&k, 0xa5, sizeof k);
		ASSERT_EQ(kvKdfParse(row.text, &k), row.rc);
		if (row.rc != 0)
			continue;
		char back[KV_KDF_TEXT_MAX];
		kvKdfFormat(&k, back);
		kvKdf again;
		EXPECT_EQ(kvKdfParse(back, &again), 0) << back;
		if (row.derive) {
			unsigned char verifier[KV_KEY_LEN], key[KV_KEY_LEN];
			EXPECT_EQ(kvDerive(&k, "pw", 2, reinterpret_cast<const unsigned char *>("salt"), 4, verifier, key), 0);
		}
	}
	// The refusal at N = 2^(16r) is OpenSSL's own, not a guess of ours.
	EXPECT_TRUE(opensslDerives(32768, 1, 1));
	EXPECT_FALSE(opensslDerives(65536, 1, 1));
	EXPECT_TRUE(opensslDerives(65536, 2, 1));
}

TEST(KvKdfParse, DeriveRunsNothingAboveTheCaps)
{
	// Parameters built by hand, never parsed: refused before any work.
	kvKdf k;
	memset(&k, 0, sizeof k);
	k.alg = KV_KDF_SCRYPT;
	k.n = 16384;
	k.r = 8;
	k.p = 1u << 20;
	unsigned char verifier[KV_KEY_LEN], key[KV_KEY_LEN];
	const unsigned char salt[] = "salt";
	EXPECT_EQ(kvDerive(&k, "pw", 2, salt, 4, verifier, key), EINVAL);
	k.alg = KV_KDF_PBKDF2;
	k.iter = KV_KDF_MAX_PBKDF2_ITER + 1;
	EXPECT_EQ(kvDerive(&k, "pw", 2, salt, 4, verifier, key), EINVAL);
}

} // namespace
