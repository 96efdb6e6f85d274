// The private parts of the keys that keyconv builds from a list (what
// kvadm verify, zelemu show and serve hold) and that OpenSSL's decoders
// read (what kvadm key-import holds) live in OpenSSL's secure heap, set up
// as kvadm and zelemu-spool set it up: its pages are left out of core
// files, and a key's parts are there while it is held, gone when it goes.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <string>

#include <keyattr.h>
#include <keyconv.h>

#include "keystore.h"
#include "proc.h"
#include "rows.h"

namespace {

// The DER of the first PEM block of a key file, as kvadm reads it.
std::string pemBody(const std::string &path)
{
	std::string pem = zeltest::readFile(path);
	BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
	char *name = nullptr, *header = nullptr;
	unsigned char *data = nullptr;
	long len = 0;
	std::string der;
	if (bio != nullptr && PEM_read_bio(bio, &name, &header, &data, &len) == 1)
		der.assign(reinterpret_cast<char *>(data), size_t(len));
	OPENSSL_free(name);
	OPENSSL_free(header);
	OPENSSL_free(data);
	BIO_free(bio);
	return der;
}

EVP_PKEY *decode(const std::string &der, const char *structure)
{
	EVP_PKEY *pkey = nullptr;
	OSSL_DECODER_CTX *ctx =
	    OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
	size_t len = der.size();
	if (ctx == nullptr || OSSL_DECODER_from_data(ctx, &p, &len) != 1) {
		EVP_PKEY_free(pkey);
		pkey = nullptr;
	}
	OSSL_DECODER_CTX_free(ctx);
	ERR_clear_error();
	return pkey;
}

// The bytes of a key's private parts as its list holds them.
size_t privateBytes(nvlist_t *l)
{
	size_t n = 0;
	for (const char *attr : {KV_ATTR_PRIVATE_EXPONENT, KV_ATTR_PRIME_1, KV_ATTR_PRIME_2, KV_ATTR_VALUE}) {
		uint8_t *a = nullptr;
		uint_t len = 0;
		if (nvlist_lookup_uint8_array(l, attr, &a, &len) == 0)
			n += len;
	}
	return n;
}

struct keyRow {
	const char *what;
	const char *file;      // in tests/keyvault/data
	const char *structure; // as kvadm's import decodes it
	bool crt;              // the list keeps the RSA CRT parts
};

const keyRow kKeys[] = {
    {"RSA, PKCS #1, with CRT parts", "rsa2048.pkcs1.pem", "type-specific", true},
    {"RSA, PKCS #1, without CRT parts", "rsa2048.pkcs1.pem", "type-specific", false},
    {"EC P-256, SEC 1", "ec-p256.sec1.pem", "type-specific", true},
    {"EC P-384, PKCS #8", "ec-p384.pkcs8.pem", "PrivateKeyInfo", true},
};

// Every row in one process, the heap set up once, as in the programs.
// What each key takes of the secure heap is measured while it is held.
void checkKeys()
{
	// The random generators (the public one and the private one that
	// blinds RSA) keep their state in the secure heap for good: they are
	// set up first, so that what is left is a key's.
	unsigned char warm;
	ASSERT_EQ(RAND_bytes(&warm, 1), 1);
	ASSERT_EQ(RAND_priv_bytes(&warm, 1), 1);
	zeltest::eachRow(kKeys, [](const keyRow &row) {
		std::string der = pemBody(zeltest::keyFile(row.file));
		ASSERT_FALSE(der.empty());
		size_t before = CRYPTO_secure_used();
		EVP_PKEY *read = decode(der, row.structure);
		ASSERT_NE(read, nullptr);
		size_t whileRead = CRYPTO_secure_used() - before;
		nvlist_t *l = nullptr;
		ASSERT_EQ(keyToList(read, KV_TYPE_PRIVATE_KEY, "k", nullptr, &l), 0);
		EVP_PKEY_free(read);
		EXPECT_EQ(CRYPTO_secure_used(), before) << "the decoded key left parts behind";
		for (const char *attr : {KV_ATTR_EXPONENT_1, KV_ATTR_EXPONENT_2, KV_ATTR_COEFFICIENT}) {
			if (!row.crt) {
				ASSERT_EQ(nvlist_remove_all(l, attr), 0);
			}
		}
		size_t secret = privateBytes(l);
		EXPECT_GE(whileRead, secret) << "the decoder";

		EVP_PKEY *built = nullptr;
		std::string why;
		ASSERT_EQ(keyFromList(l, &built, &why), 0) << why;
		EXPECT_EQ(checkPrivateKey(built, &why), 0) << why;
		nvlist_free(l);
		EXPECT_GE(CRYPTO_secure_used() - before, secret) << "the key built from its list";
		EVP_PKEY_free(built);
		EXPECT_EQ(CRYPTO_secure_used(), before) << "the built key left parts behind";
	});
}

// Whether the mapping of the secure heap has FLAG (" dd ", " lo "), as
// WANT says. A user-mode emulator keeps the kernel's view of the mappings
// to itself: there only the heap's use is checked.
void expectArenaFlag(const char *flag, bool want)
{
	void *p = OPENSSL_secure_malloc(1);
	EXPECT_EQ(CRYPTO_secure_allocated(p), 1);
	OPENSSL_secure_free(p);
	if (!zeltest::emulatorPrefix().empty())
		return;
	std::string flags;
	EXPECT_TRUE(zeltest::secureArenaFlags(getpid(), KEY_SECURE_HEAP_SIZE, &flags));
	EXPECT_EQ(flags.find(flag) != std::string::npos, want) << flag << "in VmFlags:" << flags;
}

// Without CAP_IPC_LOCK, so that the memory lock limit holds for root too.
int dropIpcLock()
{
	__user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[2] = {};
	if (syscall(SYS_capget, &head, data) != 0)
		return -1;
	data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
	return int(syscall(SYS_capset, &head, data));
}

} // namespace

// The heap as the programs have it.
TEST(SecureHeap, HoldsThePrivatePartsOfEveryKeyOutOfCoreFiles)
{
	keySecureHeap();
	ASSERT_EQ(CRYPTO_secure_malloc_initialized(), 1);
	expectArenaFlag(" dd ", true);
	checkKeys();
}

// With no memory to lock, the heap is there all the same, out of core
// files but not locked, and the keys go to it: nothing is said, nothing
// fails. In a child, which alone gives up the lock.
TEST(SecureHeap, WithoutAMemoryLockStillKeepsKeysOutOfCoreFiles)
{
	if (CRYPTO_secure_malloc_initialized())
		GTEST_SKIP() << "another test set the heap up in this process; run this one on its own, as ctest does";
	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		rlimit none = {0, 0};
		if (dropIpcLock() != 0 || setrlimit(RLIMIT_MEMLOCK, &none) != 0)
			_exit(2);
		keySecureHeap();
		expectArenaFlag(" dd ", true);
		expectArenaFlag(" lo ", false);
		checkKeys();
		_exit(::testing::Test::HasFailure() ? 1 : 0);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the lock could not be taken away";
}
