// Our libnvpair on the two lists that matter: a private key's attribute list
// (what privpush packs and the driver side unpacks) and a 1,000-pair list.
#include <libnvpair.h>

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Times packing, unpacking and printing of name-value lists. A benchmark's first argument picks
// the list, 0 for the RSA key and 1 for the thousand pairs; for Pack and Unpack the second picks
// the encoding. Lists come from listFor and belong to the caller, which frees them after use. They
// are built before the timed loop, so the loops measure the library call and, where it yields a
// result, the release of that result.
nvlist_t *rsaKey()
{
	static const uint8_t modulus[] = {0xc5, 0x3a, 0x91, 0x0e, 0x47, 0xd2, 0x88, 0x1b,
	    0x6f, 0x20, 0xe4, 0x5d, 0x93, 0x7c, 0x01, 0xa9};
	static const uint8_t pubexp[] = {0, 0, 0, 0, 0, 1, 0, 1};
	static const uint8_t privexp[] = {0x1d, 0x84, 0x22, 0xf7, 0x09, 0x6b, 0xc3, 0x50,
	    0xae, 0x3f, 0x71, 0x8d, 0x14, 0xe2, 0x5b, 0x07};
	static const uint8_t p1[] = {0xf1, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
	static const uint8_t p2[] = {0xe1, 0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68, 0x79};
	static const uint8_t e1[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	static const uint8_t e2[] = {0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x10, 0x20, 0x30};
	static const uint8_t coef[] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
	    0x87, 0x96, 0xa5, 0xb4};
	nvlist_t *l;
	nvlist_alloc(&l, NV_UNIQUE_NAME, 0);
	nvlist_add_uint32(l, "%type", 4);
	nvlist_add_uint8_array(l, "modulus", modulus, sizeof modulus);
	nvlist_add_uint8_array(l, "public_exponent", pubexp, sizeof pubexp);
	nvlist_add_uint8_array(l, "private_exponent", privexp, sizeof privexp);
	nvlist_add_uint8_array(l, "prime_1", p1, sizeof p1);
	nvlist_add_uint8_array(l, "prime_2", p2, sizeof p2);
	nvlist_add_uint8_array(l, "exponent_1", e1, sizeof e1);
	nvlist_add_uint8_array(l, "exponent_2", e2, sizeof e2);
	nvlist_add_uint8_array(l, "coefficient", coef, sizeof coef);
	nvlist_add_string(l, "label", "test-rsa-key-01");
	nvlist_add_uint64(l, "id", 0x1122334455667788ULL);
	return l;
}

// 1,000 pairs: a mix of integers, strings and byte arrays, as a key store
// listing would hold.
nvlist_t *thousand()
{
	nvlist_t *l;
	// With unique names, adding a name again would replace the earlier pair; the index in each
	// name keeps all 1,000.
	nvlist_alloc(&l, NV_UNIQUE_NAME, 0);
	uint8_t bytes[32];
	// The cast keeps the low byte: i = 7 gives 259, stored as 3.
	for (int i = 0; i < 32; i++)
		bytes[i] = uint8_t(i * 37);
	for (int i = 0; i < 1000; i++) {
		std::string name = "attr_" + std::to_string(i);
		// Index 0 to 999 gives 334 integers, 333 strings and 333 byte arrays, interleaved.
		switch (i % 3) {
		// The unsigned product wraps modulo 2^64, which spreads the values over the full width;
		// index 0 stays 0.
		case 0: nvlist_add_uint64(l, name.c_str(), uint64_t(i) * 0x9e3779b97f4a7c15ULL); break;
		case 1: nvlist_add_string(l, name.c_str(), ("value number " + std::to_string(i)).c_str()); break;
		default: nvlist_add_uint8_array(l, name.c_str(), bytes, sizeof bytes); break;
		}
	}
	return l;
}

nvlist_t *listFor(int which)
{
	return which == 0 ? rsaKey() : thousand();
}

const char *label(int which, int encoding)
{
	// The second index is the encoding constant itself, so this order relies on NV_ENCODE_NATIVE
	// being 0 and NV_ENCODE_XDR being 1.
	static const char *names[2][2] = {{"rsa_key/native", "rsa_key/xdr"}, {"1000_pairs/native", "1000_pairs/xdr"}};
	return names[which][encoding];
}

void Pack(benchmark::State &state)
{
	int which = int(state.range(0)), encoding = int(state.range(1));
	nvlist_t *l = listFor(which);
	size_t bytes = 0;
	for (auto _ : state) {
		// A null buffer makes nvlist_pack allocate one of the right size, so each iteration also
		// pays for that allocation and its free.
		char *buf = nullptr;
		size_t len = 0;
		if (nvlist_pack(l, &buf, &len, encoding, 0) != 0)
			state.SkipWithError("nvlist_pack failed");
		// The same list is packed each time, so the last length stands for every iteration in the
		// throughput below.
		bytes = len;
		free(buf);
	}
	state.SetLabel(label(which, encoding));
	state.SetBytesProcessed(int64_t(state.iterations() * bytes));
	nvlist_free(l);
}

void Unpack(benchmark::State &state)
{
	int which = int(state.range(0)), encoding = int(state.range(1));
	nvlist_t *l = listFor(which);
	char *buf = nullptr;
	size_t len = 0;
	nvlist_pack(l, &buf, &len, encoding, 0);
	// The packed buffer stands on its own, so the source list can go before the timing starts; buf
	// has to last until the loop ends.
	nvlist_free(l);
	for (auto _ : state) {
		nvlist_t *out = nullptr;
		if (nvlist_unpack(buf, len, &out, 0) != 0)
			state.SkipWithError("nvlist_unpack failed");
		nvlist_free(out);
	}
	state.SetLabel(label(which, encoding));
	state.SetBytesProcessed(int64_t(state.iterations() * len));
	free(buf);
}

void Print(benchmark::State &state)
{
	int which = int(state.range(0));
	nvlist_t *l = listFor(which);
	// Printing to /dev/null keeps the cost of formatting and of stdio but leaves out a terminal or
	// disk.
	FILE *sink = fopen("/dev/null", "w");
	for (auto _ : state)
		nvlist_print(sink, l);
	fclose(sink);
	state.SetLabel(which == 0 ? "rsa_key" : "1000_pairs");
	nvlist_free(l);
}

// The product gives four runs, each list in both encodings, in the order that range(0) and
// range(1) read them.
BENCHMARK(Pack)->ArgsProduct({{0, 1}, {NV_ENCODE_NATIVE, NV_ENCODE_XDR}});
BENCHMARK(Unpack)->ArgsProduct({{0, 1}, {NV_ENCODE_NATIVE, NV_ENCODE_XDR}});
BENCHMARK(Print)->Arg(0)->Arg(1);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
