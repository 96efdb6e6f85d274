// What a key loader run costs in the provider: the login, which the
// password derivation dominates, and the walk over a user's keys.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include <keyvault.h>

namespace {

// Builds a throwaway key store under /tmp with the kvadm command, then times logins and a full key
// walk on it through the keyvault library. main reads the benchmark flags, has makeStore fill the
// store, runs the benchmarks and deletes the folder. makeStore sets folder first, since kvadm
// builds each command from it, and ends by exporting KEYVAULT_STORE for the library calls in this
// process.
std::string folder;

void sh(const std::string &cmd)
{
	if (system(cmd.c_str()) != 0) {
		fprintf(stderr, "keyvault_bench: failed: %s\n", cmd.c_str());
		exit(1);
	}
}

// The assignment stands right before the program, so in "echo pw | ..." it reaches kvadm and not
// echo. KV_BENCH_KVADM must be a string literal, as it is joined to its neighbours at compile
// time. Errors still show, because only standard output is dropped.
std::string kvadm(const std::string &args)
{
	return std::string("KEYVAULT_STORE=") + folder + "/kv.db " KV_BENCH_KVADM " " + args + " >/dev/null";
}

// One store: realm r with a user per derivation, and "walker" with 10,000 keys.
void makeStore()
{
	char tmpl[] = "/tmp/kvbench.XXXXXX";
	if (mkdtemp(tmpl) == nullptr) {
		perror("mkdtemp");
		exit(1);
	}
	folder = tmpl;
	sh(kvadm("init"));
	sh(kvadm("realm-add --default r"));
	sh("echo pw | " + kvadm("user-add --password-stdin r scrypt_default"));
	sh("echo pw | " + kvadm("user-add --password-stdin --kdf pbkdf2 r pbkdf2_default"));
	sh("echo pw | " + kvadm("user-add --password-stdin --kdf scrypt:1024:1:1 r scrypt_test"));
	sh("echo pw | " + kvadm("user-add --password-stdin --kdf pbkdf2:1000 r pbkdf2_test"));
	sh("echo pw | " + kvadm("user-add --password-stdin --kdf scrypt:1024:1:1 r walker"));
	FILE *f = fopen((folder + "/keys.txt").c_str(), "w");
	// %0512d pads the index with zeros to 512 digits, so each key has its own modulus: key42 gets
	// 510 zeros and then 42.
	for (int i = 0; i < 10000; i++)
		fprintf(f,
		    "%%type=uint32:4 label=string:key%d key_type=string:rsa modulus=bytes:%0512d "
		    "public_exponent=bytes:010001 private_exponent=bytes:%0512d\n",
		    i, i, i);
	// Closing flushes the buffered lines; key-add below reads the file by name and needs all of
	// them.
	fclose(f);
	auto start = std::chrono::steady_clock::now();
	sh("echo pw | " + kvadm("key-add --password-stdin --from " + folder + "/keys.txt r walker"));
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	fprintf(stderr, "kvadm key-add --from with 10,000 keys: %.2f s\n", s);
	setenv("KEYVAULT_STORE", (folder + "/kv.db").c_str(), 1);
}

// One handle serves all iterations and is opened before the loop, so only login and logout are
// timed. The logout lets each login start from a logged-out handle.
void BM_Login(benchmark::State &state, const char *user)
{
	crypto_handle_t h = nullptr;
	if (crypto_init(&h) != 0) {
		state.SkipWithError("crypto_init");
		return;
	}
	for (auto _ : state) {
		if (crypto_login(h, user, "pw") != 0) {
			state.SkipWithError("crypto_login");
			break;
		}
		crypto_logout(h);
	}
	crypto_fini(h);
}
BENCHMARK_CAPTURE(BM_Login, scrypt_default_2e17_8_1, "scrypt_default")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_Login, pbkdf2_default_600000, "pbkdf2_default")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_Login, scrypt_test_1024_1_1, "scrypt_test")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Login, pbkdf2_test_1000, "pbkdf2_test")->Unit(benchmark::kMicrosecond);

// The whole run of a loader that walks everything: init, login, each
// key's id and list, logout, fini.
void BM_Walk10000(benchmark::State &state)
{
	for (auto _ : state) {
		crypto_handle_t h = nullptr;
		if (crypto_init(&h) != 0 || crypto_login(h, "walker", "pw") != 0) {
			state.SkipWithError("login");
			break;
		}
		int n = 0;
		// The id is advanced in place from -1, and the first nonzero result ends the walk. A key
		// that cannot be retrieved is not counted, which the check on n then catches.
		for (int id = -1; crypto_key_next_id(h, &id) == 0;) {
			nvlist_t *l = nullptr;
			if (crypto_key_retrieve(h, id, &l) == 0)
				n++;
			nvlist_free(l);
		}
		crypto_logout(h);
		crypto_fini(h);
		if (n != 10000) {
			state.SkipWithError("not 10,000 keys");
			break;
		}
	}
	// Makes the report show keys per second.
	state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Walk10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	makeStore();
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	sh("rm -rf " + folder);
	return 0;
}
