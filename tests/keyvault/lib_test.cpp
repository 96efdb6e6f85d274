// The provider interface against small stores made with kvadm.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <keyvault.h>

#include "keystore.h"
#include "nvprint.h"
#include "rows.h"

using zeltest::KeyStore;

namespace {

// The newline ends the line that --password-stdin reads and is not part of the password: the
// logins below pass "correct horse" without it.
const std::string pw = "correct horse\n";

// One library handle on the store s, closed when the object goes out of scope. A test that calls
// crypto_fini itself must set h to null afterwards, or the destructor would close the same handle
// again.
struct Session {
	crypto_handle_t h = nullptr;
	explicit Session(const KeyStore &s)
	{
		// The store must be selected before crypto_init, which opens whatever $KEYVAULT_STORE
		// names at that moment.
		s.use();
		EXPECT_EQ(crypto_init(&h), 0);
	}
	~Session()
	{
		if (h != nullptr)
			crypto_fini(h);
	}
	// Walks from -1, each call replacing id with the next one. The loop ends on any nonzero
	// result, so an error looks like the end of the list; tests that care which one it was call
	// the function directly.
	std::vector<int> realms()
	{
		std::vector<int> ids;
		for (int id = -1; crypto_realm_next_id(h, &id) == 0;)
			ids.push_back(id);
		return ids;
	}
	// The same walk over the keys of the logged-in user. Without a login the first call fails and
	// the list comes back empty.
	std::vector<int> keys()
	{
		std::vector<int> ids;
		for (int id = -1; crypto_key_next_id(h, &id) == 0;)
			ids.push_back(id);
		return ids;
	}
	std::string label(int id)
	{
		// A non-null start value makes a call that returns 0 without setting l show up as a wrong
		// label instead of a crash.
		char *l = const_cast<char *>("untouched");
		int rc = crypto_realm_label(h, id, &l);
		return rc == 0 ? std::string(l) : "error " + std::to_string(rc);
	}
	// Gives the key's list as text, or "error N" with the errno value, so that one string
	// comparison covers both outcomes. A failed retrieve must leave the pointer null; a successful
	// one hands over a list that is freed here.
	std::string fetch(int id)
	{
		nvlist_t *l = nullptr;
		int rc = crypto_key_retrieve(h, id, &l);
		if (rc != 0) {
			EXPECT_EQ(l, nullptr);
			return "error " + std::to_string(rc);
		}
		std::string s = zeltest::nvText(l);
		nvlist_free(l);
		return s;
	}
};

// Realms "prod" (default) and "test", users alice and bob in prod, carol
// in test; alice has keys 1 and 3, bob key 2, carol key 4.
struct KvTwoRealms : ::testing::Test {
	KeyStore s;
	// Ids follow the order of creation, and the tests rely on them: prod is realm 1 and test realm
	// 2. The keys are added in turn for alice, bob, alice and carol, so alice's 1 and 3 have
	// another user's key between them and a walk has to skip it.
	void SetUp() override
	{
		s.ok({"realm-add", "--default", "prod"});
		s.ok({"realm-add", "test"});
		s.ok({"user-add", "--password-stdin", "prod", "alice"}, pw);
		s.ok({"user-add", "--password-stdin", "prod", "bob"}, "bob's\n");
		s.ok({"user-add", "--password-stdin", "test", "carol"}, "\n");
		s.ok({"key-add", "--password-stdin", "prod", "alice", "label=string:a1"}, pw);
		s.ok({"key-add", "--password-stdin", "prod", "bob", "label=string:b1"}, "bob's\n");
		s.ok({"key-add", "--password-stdin", "prod", "alice", "label=string:a2"}, pw);
		s.ok({"key-add", "--password-stdin", "test", "carol", "label=string:c1"}, "\n");
	}
};

// Ids are not reused: "stage" takes 3, "gone" takes 4 and is deleted, and the realm with the empty
// name takes 5, so the walk gives 1, 2, 3, 5. An empty label is a valid answer, distinct from the
// ENOENT of the deleted realm.
TEST_F(KvTwoRealms, RealmsIterateInIdOrderWithStableLabels)
{
	s.ok({"realm-add", "stage"}); // id 3
	s.ok({"realm-add", "gone"});
	s.ok({"realm-del", "gone"}); // id 4 never comes back
	s.ok({"realm-add", ""});
	Session k(s);
	EXPECT_EQ(k.realms(), (std::vector<int>{1, 2, 3, 5}));
	EXPECT_EQ(k.label(1), "prod");
	EXPECT_EQ(k.label(3), "stage");
	EXPECT_EQ(k.label(5), "");
	EXPECT_EQ(k.label(4), "error " + std::to_string(ENOENT));
	char *first = nullptr, *again = nullptr;
	ASSERT_EQ(crypto_realm_label(k.h, 2, &first), 0);
	ASSERT_EQ(crypto_realm_label(k.h, 2, &again), 0);
	EXPECT_EQ(first, again); // the library's, until crypto_fini
	// Stepping past the last realm reports ENOENT and leaves id as it was, so a caller can still
	// tell where the walk stopped.
	int id = 5;
	EXPECT_EQ(crypto_realm_next_id(k.h, &id), ENOENT);
	EXPECT_EQ(id, 5);
}

TEST_F(KvTwoRealms, LoginAndWalkOfEachUser)
{
	struct Case {
		int bind; // -1: none
		const char *user;
		const char *password;
		int rc;
		std::vector<int> keys;
	} cases[] = {
		{1, "alice", "correct horse", 0, {1, 3}},
		{-1, "alice", "correct horse", 0, {1, 3}}, // default realm
		{1, "bob", "bob's", 0, {2}},
		{2, "carol", "", 0, {4}},                // empty password
		{-1, "carol", "", EACCES, {}},           // carol is not in the default realm
		{1, "alice", "correct horse ", EACCES, {}},
		{1, "alice", "", EACCES, {}},
		{1, "mallory", "correct horse", EACCES, {}},
		{2, "alice", "correct horse", EACCES, {}},
		{1, "Alice", "correct horse", EACCES, {}},
	};
	auto name = [](const Case &c) {
		return std::string(c.user) + " bound to " + std::to_string(c.bind) + ", password \"" + c.password + "\"";
	};
	zeltest::eachRow(cases, name, [&](const Case &c) {
		Session k(s);
		if (c.bind >= 0) {
			ASSERT_EQ(crypto_bind_realm(k.h, c.bind), 0);
		}
		EXPECT_EQ(crypto_login(k.h, c.user, c.password), c.rc);
		if (c.rc == 0) {
			EXPECT_EQ(k.keys(), c.keys);
			EXPECT_EQ(crypto_logout(k.h), 0);
		}
		int id = -1;
		EXPECT_EQ(crypto_key_next_id(k.h, &id), EACCES);
	});
}

// A logged-in session reads the store as it was at the login; a writer
// waits for the session to end, then goes on.
TEST_F(KvTwoRealms, SessionReadsOneSnapshotThatWritersWaitFor)
{
	Session k(s);
	ASSERT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
	ASSERT_EQ(k.keys(), (std::vector<int>{1, 3}));
	zeltest::RunResult added;
	// The thread writes its result into added, which may be read only after the join. Until then
	// the checks are EXPECTs: an ASSERT that failed would return with the thread still joinable,
	// and its destructor would end the whole process.
	std::thread writer([&] { added = s.kv({"key-add", "--password-stdin", "prod", "alice", "label=string:a3"}, pw); });
	// The writer's journal shows it inside its transaction, waiting to commit.
	std::string journal = s.path() + "-journal";
	// Polls at most 1000 times, 10 ms apart, so a writer that never starts fails the test after
	// about ten seconds instead of hanging it.
	for (int i = 0; i < 1000 && !zeltest::fileExists(journal); i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_TRUE(zeltest::fileExists(journal)) << "the writer never began";
	EXPECT_EQ(k.keys(), (std::vector<int>{1, 3}));
	EXPECT_EQ(k.fetch(3).find("error"), std::string::npos);
	// The writer's key would be number 5. From 3 the walk still ends, so the pending key is not
	// visible through the open session.
	int id = 3;
	EXPECT_EQ(crypto_key_next_id(k.h, &id), ENOENT);
	EXPECT_EQ(crypto_logout(k.h), 0);
	writer.join();
	EXPECT_EQ(added.status, 0) << added.err;
	EXPECT_EQ(added.out, "added key 5 for \"alice\" in realm 1 \"prod\"\n");
	// The new login takes a new snapshot, which now holds key 5. The id jumps from 3 to 5 because
	// key 4 is carol's.
	ASSERT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
	EXPECT_EQ(k.keys(), (std::vector<int>{1, 3, 5}));
}

// The walk's statement stays on the key it returned: retrieving that key
// reads the same row, any other key is looked up, and a walk may start
// over or skip ahead at any point.
TEST_F(KvTwoRealms, WalkAndRetrieveInAnyOrder)
{
	// This becomes key 5, so alice owns 1, 3 and 5 while 2 and 4 belong to others.
	s.ok({"key-add", "--password-stdin", "prod", "alice", "label=string:a3"}, pw);
	Session k(s);
	ASSERT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
	std::string one = k.fetch(1), three = k.fetch(3), five = k.fetch(5);
	EXPECT_NE(one.find("label = a1"), std::string::npos) << one;
	EXPECT_NE(three.find("label = a2"), std::string::npos) << three;
	EXPECT_NE(five.find("label = a3"), std::string::npos) << five;
	// Each step passes from to the walk and expects next, where -1 means the end, then retrieves
	// the key fetch. From 2, which is bob's, the walk goes to 3, since it looks for alice's next
	// higher id and does not need the starting one to be hers. The step from 4 lands on 5 and then
	// asks for bob's key 2, which is ENOENT to alice. The steps share one session, so each begins
	// in the state the last one left.
	const struct {
		int from, next;
		int fetch; // after the step
		std::string want;
	} steps[] = {
		{-1, 1, 1, one}, {1, 3, 1, one}, {3, 5, 5, five}, {5, -1, 3, three},
		{-1, 1, 5, five}, {2, 3, 3, three}, {0, 1, 1, one}, {4, 5, 2, "error " + std::to_string(ENOENT)},
		{5, -1, 5, five}, {5, -1, 1, one}, {99, -1, 99, "error " + std::to_string(ENOENT)},
	};
	for (const auto &st : steps) {
		SCOPED_TRACE("from " + std::to_string(st.from));
		int id = st.from;
		EXPECT_EQ(crypto_key_next_id(k.h, &id), st.next < 0 ? ENOENT : 0);
		// At the end of the walk id must keep the value passed in: from 5 it stays 5.
		EXPECT_EQ(id, st.next < 0 ? st.from : st.next);
		EXPECT_EQ(k.fetch(st.fetch), st.want);
	}
}

TEST_F(KvTwoRealms, NoDefaultRealmMeansNoUnboundLogin)
{
	// The fixture's store has a default realm, so this test makes its own, where realm 1 was added
	// without --default. The refused login leaves the handle usable: binding the realm and trying
	// again succeeds.
	KeyStore plain;
	plain.ok({"realm-add", "only"});
	plain.ok({"user-add", "--password-stdin", "only", "alice"}, pw);
	Session k(plain);
	EXPECT_EQ(crypto_login(k.h, "alice", "correct horse"), EACCES);
	ASSERT_EQ(crypto_bind_realm(k.h, 1), 0);
	EXPECT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
}

// The order of the calls is part of the test, as the handle passes through its states: before
// login, logged in, logged out, logged in as another user, closed. The same call gives a different
// error in each, such as retrieving key 1, which is EACCES outside a login.
TEST_F(KvTwoRealms, CallsOutOfOrderOrWithBadArguments)
{
	Session k(s);
	int id = -1;
	nvlist_t *l = nullptr;
	char *label = nullptr;
	EXPECT_EQ(crypto_key_next_id(k.h, &id), EACCES);
	EXPECT_EQ(crypto_key_retrieve(k.h, 1, &l), EACCES);
	EXPECT_EQ(crypto_logout(k.h), EINVAL);
	EXPECT_EQ(crypto_bind_realm(k.h, 9), ENOENT);
	EXPECT_EQ(crypto_bind_realm(k.h, -1), EINVAL);
	EXPECT_EQ(crypto_realm_next_id(k.h, nullptr), EINVAL);
	// -1 is the value that starts a walk; anything lower is a bad argument.
	id = -2;
	EXPECT_EQ(crypto_realm_next_id(k.h, &id), EINVAL);
	EXPECT_EQ(crypto_realm_label(k.h, 1, nullptr), EINVAL);
	EXPECT_EQ(crypto_realm_label(nullptr, 1, &label), EINVAL);
	EXPECT_EQ(crypto_login(k.h, nullptr, "x"), EINVAL);
	EXPECT_EQ(crypto_login(k.h, "alice", nullptr), EINVAL);
	EXPECT_EQ(crypto_login(nullptr, "alice", "correct horse"), EINVAL);
	ASSERT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
	EXPECT_EQ(crypto_login(k.h, "alice", "correct horse"), EINVAL); // twice
	EXPECT_EQ(crypto_bind_realm(k.h, 2), EINVAL);                     // after the login
	EXPECT_EQ(crypto_key_retrieve(k.h, 1, nullptr), EINVAL);
	EXPECT_EQ(crypto_key_retrieve(k.h, 2, &l), ENOENT); // bob's
	EXPECT_EQ(crypto_key_retrieve(k.h, 99, &l), ENOENT);
	// An impossible key id is simply not found, while a negative realm id given to
	// crypto_bind_realm is EINVAL.
	EXPECT_EQ(crypto_key_retrieve(k.h, -1, &l), ENOENT);
	EXPECT_EQ(crypto_logout(k.h), 0);
	EXPECT_EQ(crypto_key_retrieve(k.h, 1, &l), EACCES);
	// None of the failed retrieves above may have stored a list.
	EXPECT_EQ(l, nullptr);
	// A handle is good again for a login after its logout.
	EXPECT_EQ(crypto_login(k.h, "bob", "bob's"), 0);
	EXPECT_EQ(k.keys(), std::vector<int>{2});
	EXPECT_EQ(crypto_fini(k.h), 0);
	EXPECT_EQ(crypto_fini(k.h), EINVAL); // no longer a handle
	k.h = nullptr;
	EXPECT_EQ(crypto_init(nullptr), EINVAL);
	EXPECT_EQ(crypto_fini(nullptr), EINVAL);
}

TEST(KvStore, MissingStoreOrOneOthersCanWrite)
{
	KeyStore s;
	crypto_handle_t h = nullptr;
	setenv("KEYVAULT_STORE", (s.dir() / "none.db").c_str(), 1);
	EXPECT_EQ(crypto_init(&h), ENOENT);
	s.use();
	// Each mode gives write permission to the group (020), to others (002) or to both, and any of
	// these is refused when the store is opened.
	for (mode_t mode : {0620, 0602, 0666}) {
		ASSERT_EQ(chmod(s.path().c_str(), mode), 0);
		EXPECT_EQ(crypto_init(&h), EACCES) << std::oct << mode;
	}
	// Reading by others is no obstacle, and neither is a store that its owner cannot write.
	for (mode_t mode : {0600, 0400, 0644}) {
		ASSERT_EQ(chmod(s.path().c_str(), mode), 0);
		ASSERT_EQ(crypto_init(&h), 0) << std::oct << mode;
		crypto_fini(h);
	}
	zeltest::writeFile(s.dir() / "junk.db", "this is not a database, just some text.");
	setenv("KEYVAULT_STORE", (s.dir() / "junk.db").c_str(), 1);
	EXPECT_EQ(crypto_init(&h), EBADMSG);
}

// Every type kvadm takes, back exactly: same order, same types, nothing added.
TEST(KvKeys, RawListComesBackExactly)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, pw);
	// Many of the numbers sit at the limit of their type, such as 4294967295, -2147483648 and
	// -128, to catch a wrong width or sign. The names are out of alphabetical order and "%type" is
	// not first, so any sorting or regrouping on the way would show.
	s.ok({"key-add", "--password-stdin", "r", "u", "zz=string:last name first", "%type=int32:4",
	         "u32=uint32:4294967295", "i32=int32:-2147483648", "u64=uint64:0x1122334455667788",
	         "i64=int64:-9", "u16=uint16:65535", "i16=int16:-1", "u8=uint8:0xfe", "i8=int8:-128",
	         "by=byte:7", "bin=bytes:00fF10", "none=bytes:", "t=boolean_value:true",
	         "f=boolean_value:0", "flag=boolean:", "empty=string:", "value=bytes:c0ffee"},
	    pw);
	Session k(s);
	ASSERT_EQ(crypto_login(k.h, "u", "correct horse"), 0);
	EXPECT_EQ(k.fetch(1), "nvlist version: 0\n"
	                      "\tzz = last name first\n"
	                      "\t%type = 4\n"
	                      "\tu32 = 0xffffffff\n"
	                      "\ti32 = -2147483648\n"
	                      "\tu64 = 0x1122334455667788\n"
	                      "\ti64 = -9\n"
	                      "\tu16 = 0xffff\n"
	                      "\ti16 = -1\n"
	                      "\tu8 = 0xfe\n"
	                      "\ti8 = -128\n"
	                      "\tby = 0x07\n"
	                      "\tbin = 0x0 0xff 0x10\n"
	                      "\n"
	                      "\tt = 1\n"
	                      "\tf = 0\n"
	                      "\tflag = 1\n"
	                      "\tempty = \n"
	                      "\tvalue = 0xc0 0xff 0xee\n");
	// The text form prints values but does not name their types, so the type of one pair is
	// checked by lookup, which matches only when both name and type agree.
	nvlist_t *l = nullptr;
	ASSERT_EQ(crypto_key_retrieve(k.h, 1, &l), 0);
	uint32_t type = 0;
	EXPECT_EQ(nvlist_lookup_uint32(l, KV_ATTR_TYPE, &type), ENOENT); // int32, not uint32
	int32_t itype = 0;
	EXPECT_EQ(nvlist_lookup_int32(l, KV_ATTR_TYPE, &itype), 0);
	EXPECT_EQ(itype, 4);
	nvlist_free(l);
}

// A big integer of the OpenSSL key, as the store must hold it.
std::vector<uint8_t> bn(EVP_PKEY *k, const char *param)
{
	// Starting from null makes OpenSSL allocate the number, which is freed below. BN_bn2bin writes
	// it big-endian without leading zero bytes, so 65537 would be the three bytes 01 00 01.
	BIGNUM *b = nullptr;
	EXPECT_EQ(EVP_PKEY_get_bn_param(k, param, &b), 1) << param;
	std::vector<uint8_t> out((size_t)BN_num_bytes(b));
	BN_bn2bin(b, out.data());
	BN_free(b);
	return out;
}

// Returns a copy, because the array found by the lookup belongs to the list and goes away with it.
// A missing attribute fails the test and gives an empty vector.
std::vector<uint8_t> bytes(nvlist_t *l, const char *name)
{
	uint8_t *a = nullptr;
	uint_t n = 0;
	EXPECT_EQ(nvlist_lookup_uint8_array(l, name, &a, &n), 0) << name;
	return std::vector<uint8_t>(a, a + n);
}

// The names in list order, so that comparing them checks the order as well as the set.
std::vector<std::string> names(nvlist_t *l)
{
	std::vector<std::string> out;
	for (nvpair_t *p = nvlist_next_nvpair(l, nullptr); p; p = nvlist_next_nvpair(l, p))
		out.push_back(nvpair_name(p));
	return out;
}

// No format, structure or key type is given, so the decoder works out for itself what the file
// holds. The caller frees the key with EVP_PKEY_free.
EVP_PKEY *readKey(const std::string &file)
{
	std::string data = zeltest::readFile(zeltest::keyFile(file));
	EVP_PKEY *k = nullptr;
	OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&k, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
	// The decoder moves p and n past what it has read, so they are separate from data, which must
	// stay alive during the call.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
	size_t n = data.size();
	EXPECT_EQ(OSSL_DECODER_from_data(ctx, &p, &n), 1) << file;
	OSSL_DECODER_CTX_free(ctx);
	return k;
}

TEST(KvKeys, ImportedKeysComeBackWithTheirParts)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, pw);
	s.ok({"key-import", "--password-stdin", "--label", "web", "r", "u", zeltest::keyFile("rsa2048.pkcs1.pem"),
	         zeltest::keyFile("rsa2048.pkcs8.der"), zeltest::keyFile("ec-p256.sec1.pem"),
	         zeltest::keyFile("ec-p384.pkcs8.pem"), zeltest::keyFile("rsa2048.pub.pem"),
	         zeltest::keyFile("ec-p256.cert.pem")},
	    pw);
	Session k(s);
	ASSERT_EQ(crypto_login(k.h, "u", "correct horse"), 0);
	ASSERT_EQ(k.keys(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
	nvlist_t *l[7] = {};
	for (int id = 1; id <= 6; id++)
		ASSERT_EQ(crypto_key_retrieve(k.h, id, &l[id]), 0);

	const std::vector<std::string> rsaPrivate = {"%type", "label", "id", "key_type", "modulus",
	    "public_exponent", "private_exponent", "prime_1", "prime_2", "exponent_1", "exponent_2",
	    "coefficient"};
	const std::vector<std::string> ecPrivate = {"%type", "label", "id", "key_type", "ec_params",
	    "ec_point", "value"};
	EXPECT_EQ(names(l[1]), rsaPrivate);
	EXPECT_EQ(names(l[3]), ecPrivate);
	EXPECT_EQ(names(l[5]), (std::vector<std::string>{"%type", "label", "id", "key_type", "modulus",
	                          "public_exponent"}));
	EXPECT_EQ(names(l[6]), (std::vector<std::string>{"%type", "label", "id", "key_type", "ec_params",
	                          "ec_point", "value", "subject", "end_date", "cert=issuer", "cert=serial", "cert=not_before", "cert=sha256"}));
	// PKCS #1 PEM and PKCS #8 DER of one key give one list.
	EXPECT_EQ(zeltest::nvText(l[1]), zeltest::nvText(l[2]));

	EVP_PKEY *rsa = readKey("rsa2048.pkcs1.pem");
	struct {
		const char *attr, *param;
	} rsaParts[] = {{"modulus", OSSL_PKEY_PARAM_RSA_N}, {"public_exponent", OSSL_PKEY_PARAM_RSA_E},
	    {"private_exponent", OSSL_PKEY_PARAM_RSA_D}, {"prime_1", OSSL_PKEY_PARAM_RSA_FACTOR1},
	    {"prime_2", OSSL_PKEY_PARAM_RSA_FACTOR2}, {"exponent_1", OSSL_PKEY_PARAM_RSA_EXPONENT1},
	    {"exponent_2", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"coefficient", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
	for (const auto &p : rsaParts)
		EXPECT_EQ(bytes(l[1], p.attr), bn(rsa, p.param)) << p.attr;
	EXPECT_EQ(bytes(l[5], "modulus"), bn(rsa, OSSL_PKEY_PARAM_RSA_N));
	EXPECT_EQ(bytes(l[1], "id"), bytes(l[5], "id")); // pairs the two
	EVP_PKEY_free(rsa);

	EVP_PKEY *ec = readKey("ec-p256.sec1.pem");
	EXPECT_EQ(bytes(l[3], "value"), bn(ec, OSSL_PKEY_PARAM_PRIV_KEY));
	// prime256v1's OID, and a 65-byte uncompressed point
	EXPECT_EQ(bytes(l[3], "ec_params"),
	    (std::vector<uint8_t>{0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}));
	std::vector<uint8_t> point = bytes(l[3], "ec_point");
	ASSERT_EQ(point.size(), 65u);
	EXPECT_EQ(point[0], 0x04);
	EXPECT_EQ(bytes(l[6], "ec_point"), point); // the certificate's key
	EXPECT_EQ(bytes(l[4], "ec_params"), (std::vector<uint8_t>{0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22}));
	EVP_PKEY_free(ec);

	// The certificate: its DER, and its subject and end of validity in
	// clear beside it (openssl x509 -subject -enddate: CN = keyvault-test,
	// Nov 28 04:58:39 2126 GMT).
	std::string pem = zeltest::readFile(zeltest::keyFile("ec-p256.cert.pem"));
	BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
	X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
	BIO_free(bio);
	ASSERT_NE(cert, nullptr);
	unsigned char *der = nullptr;
	int derLen = i2d_X509(cert, &der);
	EXPECT_EQ(bytes(l[6], "value"), std::vector<uint8_t>(der, der + derLen));
	OPENSSL_free(der);
	X509_free(cert);
	const std::vector<uint8_t> cnKeyvaultTest = {0x30, 0x18, 0x31, 0x16, 0x30, 0x14, 0x06, 0x03, 0x55, 0x04,
	    0x03, 0x0c, 0x0d, 'k', 'e', 'y', 'v', 'a', 'u', 'l', 't', '-', 't', 'e', 's', 't'};
	EXPECT_EQ(bytes(l[6], "subject"), cnKeyvaultTest);
	const char *end = nullptr;
	EXPECT_EQ(nvlist_lookup_string(l[6], "end_date", &end), 0);
	EXPECT_STREQ(end, "2126-11-28T04:58:39Z");

	uint32_t types[7] = {};
	const char *label = nullptr;
	for (int id = 1; id <= 6; id++) {
		EXPECT_EQ(nvlist_lookup_uint32(l[id], "%type", &types[id]), 0);
		EXPECT_EQ(nvlist_lookup_string(l[id], "label", &label), 0);
		EXPECT_STREQ(label, "web");
	}
	EXPECT_EQ(std::vector<uint32_t>(types + 1, types + 7), (std::vector<uint32_t>{4, 4, 4, 4, 3, 2}));
	const char *kt = nullptr;
	EXPECT_EQ(nvlist_lookup_string(l[4], "key_type", &kt), 0);
	EXPECT_STREQ(kt, "ec");
	for (nvlist_t *x : l)
		nvlist_free(x);
}

TEST_F(KvTwoRealms, TamperedOrMovedRecordsFailWithBadMessage)
{
	s.ok({"key-add", "--password-stdin", "prod", "alice", "label=string:a3", "value=bytes:0102"}, pw);
	s.ok({"key-add", "--password-stdin", "prod", "alice", "label=string:a4", "value=bytes:0304"}, pw);
	std::string tamper = zeltest::testBin("kvtamper");
	// Key 1 and, with --attrs, key 3 are changed in different parts of the record; both must later
	// fail to open in the same way.
	EXPECT_EQ(zeltest::run({tamper, s.path(), "1"}).status, 0);
	EXPECT_EQ(zeltest::run({tamper, "--attrs", s.path(), "3"}).status, 0);
	// Key 6's sealed part pasted over key 5's: authentic, but not key 5's.
	EXPECT_EQ(zeltest::run({tamper, s.path(), "99"}).status, 1);
	Session before(s);
	ASSERT_EQ(crypto_login(before.h, "alice", "correct horse"), 0);
	// Kept to show later that key 6 itself is unharmed by being copied from. The session is closed
	// at once, since an open one would make a writer wait.
	std::string six = before.fetch(6);
	crypto_fini(before.h);
	before.h = nullptr;
	// The source id comes first, then the target: key 5 now carries what was sealed for key 6.
	zeltest::RunResult r = zeltest::run({tamper, "--copy", s.path(), "6", "5"});
	ASSERT_EQ(r.status, 0) << r.err;

	Session k(s);
	ASSERT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
	// The walk still lists the damaged keys; the damage is reported only when one is retrieved,
	// and does not affect the others.
	EXPECT_EQ(k.keys(), (std::vector<int>{1, 3, 5, 6}));
	EXPECT_EQ(k.fetch(1), "error " + std::to_string(EBADMSG));
	EXPECT_EQ(k.fetch(3), "error " + std::to_string(EBADMSG));
	EXPECT_EQ(k.fetch(5), "error " + std::to_string(EBADMSG));
	EXPECT_EQ(k.fetch(6), six);
	// Another user's key pasted under alice: not hers to open. (A session
	// reads one snapshot of the store: the change shows at the next login.)
	ASSERT_EQ(crypto_logout(k.h), 0);
	// Key 2 is bob's and intact, and key 6 opened correctly before this, so the failure below can
	// only come from the record being in the wrong place. The logout had to come first, to let the
	// change be written and the next login see it.
	r = zeltest::run({tamper, "--copy", s.path(), "2", "6"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(crypto_login(k.h, "alice", "correct horse"), 0);
	EXPECT_EQ(k.fetch(6), "error " + std::to_string(EBADMSG));
}

} // namespace
