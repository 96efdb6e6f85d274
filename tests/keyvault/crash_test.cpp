// kvadm killed in the middle of its writes, again and again: the store
// must always open, to the library and to kvadm, and hold the state from
// before the command or the one after it, never a mix.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <keyvault.h>

#include "credfiles.h"
#include "keystore.h"
#include "proc.h"

namespace {

const int keysPerFile = 100;

const int roundsAtLeast = 30;
// Rounds go on past roundsAtLeast until a kill has landed mid-write, up to
// this many.
const int roundsAtMost = 300;

// kvadm ARGS with INPUT on its standard input, killed with SIGKILL after
// DELAY (or left to finish for a negative one). Its status, as
// RunResult::status has it.
int runKilled(const zeltest::KeyStore &s, const std::vector<std::string> &args, std::chrono::microseconds delay,
    const std::string &input = "pw\n")
{
	std::vector<std::string> argv = {zeltest::binPath("kvadm")};
	argv.insert(argv.end(), args.begin(), args.end());
	zeltest::RunOptions opt;
	opt.env = s.env();
	opt.input = input;
	zeltest::Background kv;
	kv.start(argv, opt);
	if (delay.count() >= 0) {
		std::this_thread::sleep_for(delay);
		kv.signal(SIGKILL);
	}
	return kv.finish().status;
}

bool wasKilled(int status) { return status == 128 + SIGKILL; }

std::string roundsMissed(int rounds, unsigned seed)
{
	return "no kill landed mid-write in " + std::to_string(rounds) + " rounds (seed " + std::to_string(seed) +
	       "): kvadm ran too fast or too slow for the delays";
}

struct Seen {
	int realms = 0;
	int keys = 0;
};

// What the library sees; every key must open.
Seen libraryView(const zeltest::KeyStore &s)
{
	Seen v;
	s.use();
	crypto_handle_t h = nullptr;
	int rc = crypto_init(&h);
	EXPECT_EQ(rc, 0) << "the store does not open";
	if (rc != 0)
		return v;
	for (int id = -1; crypto_realm_next_id(h, &id) == 0;)
		v.realms++;
	EXPECT_EQ(crypto_bind_realm(h, 1), 0);
	EXPECT_EQ(crypto_login(h, "u", "pw"), 0);
	int last = -1;
	for (int id = -1; crypto_key_next_id(h, &id) == 0;) {
		v.keys++;
		last = id;
	}
	if (last >= 0) {
		nvlist_t *l = nullptr;
		EXPECT_EQ(crypto_key_retrieve(h, last, &l), 0);
		nvlist_free(l);
	}
	crypto_fini(h);
	return v;
}

// A store with the realm r and the user u (password "pw"), and in T a
// list file of keysPerFile small keys.
void storeAndKeyList(zeltest::KeyStore &s, const zeltest::TempDir &t)
{
	s.ok({"realm-add", "--default", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	std::string list;
	for (int i = 0; i < keysPerFile; i++)
		list += "%type=uint32:4 label=string:k" + std::to_string(i) + " value=bytes:00112233445566778899aabbccddeeff\n";
	zeltest::writeFile(t / "keys.txt", list);
}

TEST(KvadmCrash, KilledWritesLeaveTheOldStateOrTheNew)
{
	zeltest::KeyStore s;
	zeltest::TempDir t;
	storeAndKeyList(s, t);
	const std::vector<std::string> addKeys = {"key-add", "--password-stdin", "--from", t / "keys.txt", "r", "u"};

	// How long a whole run takes, so that the kills land all over it.
	auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(runKilled(s, addKeys, std::chrono::microseconds(-1)), 0);
	auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
	RecordProperty("whole_us", (int)whole.count());
	Seen was = libraryView(s);
	ASSERT_EQ(was.keys, keysPerFile);

	unsigned seed = zeltest::testSeed();
	std::mt19937 rng(seed);
	std::uniform_int_distribution<long> when(0, whole.count() * 6 / 5);
	int killed = 0, finished = 0, round = 0;
	for (; round < roundsAtLeast || (killed == 0 && round < roundsAtMost); round++) {
		SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
		bool realm = round % 4 == 3;
		// A label a round: a label in use is refused, and changes nothing.
		std::vector<std::string> args =
		    realm ? std::vector<std::string>{"realm-add", "x" + std::to_string(round)} : addKeys;
		int status = runKilled(s, args, std::chrono::microseconds(when(rng)));
		if (wasKilled(status))
			killed++;
		else
			finished++;
		Seen now = libraryView(s);
		if (realm) {
			EXPECT_TRUE(now.realms == was.realms || now.realms == was.realms + 1) << now.realms;
			EXPECT_EQ(now.keys, was.keys);
		} else {
			EXPECT_TRUE(now.keys == was.keys || now.keys == was.keys + keysPerFile) << now.keys;
			EXPECT_EQ(now.realms, was.realms);
		}
		zeltest::RunResult r = s.kv({"list", "r", "u"});
		EXPECT_EQ(r.status, 0) << r.err;
		if (HasFailure())
			break;
		was = now;
	}
	// The loop is only worth its time when the kills did land mid-write.
	if (!HasFailure()) {
		EXPECT_GT(killed, 0) << roundsMissed(round, seed);
	}
	RecordProperty("killed", killed);
	RecordProperty("finished", finished);
}

// The password that logs u in, "" for none; every key of u must open
// under it.
std::string passwordThatOpens(const zeltest::KeyStore &s, const std::vector<std::string> &candidates, int *keys)
{
	s.use();
	std::string found;
	*keys = 0;
	for (const std::string &pw : candidates) {
		crypto_handle_t h = nullptr;
		EXPECT_EQ(crypto_init(&h), 0) << "the store does not open";
		if (h == nullptr)
			return "";
		if (crypto_login(h, "u", pw.c_str()) == 0) {
			EXPECT_EQ(found, "") << "two passwords log in";
			found = pw;
			for (int id = -1; crypto_key_next_id(h, &id) == 0;) {
				nvlist_t *l = nullptr;
				EXPECT_EQ(crypto_key_retrieve(h, id, &l), 0) << "key " << id << " under " << pw;
				nvlist_free(l);
				(*keys)++;
			}
		}
		crypto_fini(h);
	}
	return found;
}

// A password change killed anywhere: one password opens every key, the
// old or the new, never some keys under each.
TEST(KvadmCrash, KilledPasswordChangeLeavesOnePasswordForEveryKey)
{
	zeltest::KeyStore s;
	zeltest::TempDir t;
	storeAndKeyList(s, t);
	s.ok({"key-add", "--password-stdin", "--from", t / "keys.txt", "r", "u"}, "pw\n");
	const std::vector<std::string> change = {"user-passwd", "--password-stdin", "r", "u"};
	const std::vector<std::string> both = {"pw", "pw2"};

	auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(runKilled(s, change, std::chrono::microseconds(-1), "pw\npw2\n"), 0);
	auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
	int keys = 0;
	std::string now = passwordThatOpens(s, both, &keys);
	ASSERT_EQ(now, "pw2");
	ASSERT_EQ(keys, keysPerFile);

	unsigned seed = zeltest::testSeed();
	std::mt19937 rng(seed);
	std::uniform_int_distribution<long> when(0, whole.count() * 6 / 5);
	int killed = 0, round = 0;
	for (; round < roundsAtLeast || (killed == 0 && round < roundsAtMost); round++) {
		SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
		std::string next = now == "pw" ? "pw2" : "pw";
		int status = runKilled(s, change, std::chrono::microseconds(when(rng)), now + "\n" + next + "\n");
		if (wasKilled(status))
			killed++;
		std::string after = passwordThatOpens(s, both, &keys);
		EXPECT_TRUE(after == now || after == next) << "no password logs in";
		EXPECT_EQ(keys, keysPerFile);
		if (status == 0) {
			EXPECT_EQ(after, next) << "kvadm said it changed the password";
		}
		if (HasFailure())
			break;
		now = after;
	}
	if (!HasFailure()) {
		EXPECT_GT(killed, 0) << roundsMissed(round, seed);
	}
	RecordProperty("killed", killed);
}

} // namespace

namespace {

// The labels of u's keys that the library opens, in walk order.
std::string labelsSeen(const zeltest::KeyStore &s)
{
	s.use();
	crypto_handle_t h = nullptr;
	EXPECT_EQ(crypto_init(&h), 0) << "the store does not open";
	if (h == nullptr)
		return "";
	EXPECT_EQ(crypto_bind_realm(h, 1), 0);
	EXPECT_EQ(crypto_login(h, "u", "pw"), 0);
	std::string labels;
	for (int id = -1; crypto_key_next_id(h, &id) == 0;) {
		nvlist_t *l = nullptr;
		const char *label = nullptr;
		EXPECT_EQ(crypto_key_retrieve(h, id, &l), 0) << "key " << id;
		if (l != nullptr && nvlist_lookup_string(l, "label", &label) == 0)
			labels += std::string(label) + " ";
		nvlist_free(l);
	}
	crypto_fini(h);
	return labels;
}

// key-import --replace killed at random: u holds one whole pair, the old
// or the new, never both halves of a mix, nor none.
TEST(KvadmCrash, KilledReplaceLeavesTheOldPairOrTheNew)
{
	zeltest::KeyStore s;
	zeltest::TempDir t;
	s.ok({"realm-add", "--default", "r"});
	s.ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	for (const char *name : {"a", "b"}) {
		kvtest::newKey(t / (std::string(name) + ".key"), "ec");
		kvtest::selfSigned(t / (std::string(name) + ".key"), name, time(nullptr) - 86400, 4102444799,
		    t / (std::string(name) + ".crt"));
	}
	auto replaceWith = [&](const char *name) {
		return std::vector<std::string>{"key-import", "--replace", "--password-stdin", "r", "u",
		    t / (std::string(name) + ".key"), t / (std::string(name) + ".crt")};
	};
	const std::string pairA = "a.key a.crt ", pairB = "b.key b.crt ";

	auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(runKilled(s, replaceWith("a"), std::chrono::microseconds(-1)), 0);
	auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
	ASSERT_EQ(labelsSeen(s), pairA);

	unsigned seed = zeltest::testSeed();
	std::mt19937 rng(seed);
	std::uniform_int_distribution<long> when(0, whole.count() * 6 / 5);
	int killed = 0, round = 0;
	std::string was = pairA;
	for (; round < roundsAtLeast || (killed == 0 && round < roundsAtMost); round++) {
		SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
		const std::string &next = was == pairA ? pairB : pairA;
		int status = runKilled(s, replaceWith(was == pairA ? "b" : "a"), std::chrono::microseconds(when(rng)));
		if (wasKilled(status))
			killed++;
		std::string now = labelsSeen(s);
		EXPECT_TRUE(now == was || now == next) << now;
		if (!wasKilled(status)) {
			EXPECT_EQ(now, next) << "status " << status;
		}
		if (HasFailure())
			break;
		was = now;
	}
	if (!HasFailure()) {
		EXPECT_GT(killed, 0) << roundsMissed(round, seed);
	}
	RecordProperty("killed", killed);
}

} // namespace
