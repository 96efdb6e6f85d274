// libFuzzer target: the key-store record path on a row as it is read
// from a store (the clear attributes and the sealed blob).
//
// Input: a mode byte, the attributes' length (2 bytes, little-endian),
// the attributes, then the rest.
//   mode even: the rest is the sealed blob, opened as the library opens a
//     row: kvRecordPublic on the attributes, kvRecordOpen on the row.
//     Forged blobs fail authentication; what matters is that nothing is
//     read out of bounds on the way.
//   mode odd: the rest is a plaintext, sealed here under the fuzzer's key
//     and bound to the row, so that the unsealed bytes reach
//     nvlist_unpack as a record of the store would.
// Every row is opened twice, through a fresh opener and through one kept
// across inputs (as a walk keeps it), and both must give the same answer.
// A list that opens is sealed again with kvRecordMake and must come back
// the same.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <libnvpair.h>

#include "record.h"
#include "seal.h"

namespace {

const unsigned char fuzzKey[KV_KEY_LEN] = {
	0x6b, 0x65, 0x79, 0x76, 0x61, 0x75, 0x6c, 0x74, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65,
	0x79, 0x20, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x61, 0x62, 0x63, 0x64,
};
const long long keyId = 7, userId = 3;

void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

// The associated data that record.cpp binds a row with.
void aadOf(const unsigned char *attrs, size_t attrsLen, kvBuf *aad)
{
	static const char tag[] = "keyvault key record 1";
	check(kvBufAlloc(aad, sizeof tag + 16 + attrsLen) == 0);
	memcpy(aad->p, tag, sizeof tag);
	unsigned char *p = aad->p + sizeof tag;
	for (int i = 0; i < 8; i++) {
		p[i] = (unsigned char)((unsigned long long)keyId >> (56 - 8 * i));
		p[8 + i] = (unsigned char)((unsigned long long)userId >> (56 - 8 * i));
	}
	if (attrsLen > 0)
		memcpy(p + 16, attrs, attrsLen);
}

char *packed(nvlist_t *l, size_t *len)
{
	char *buf = nullptr;
	check(nvlist_pack(l, &buf, len, NV_ENCODE_XDR, 0) == 0);
	return buf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static kvOpener kept;
	static bool keptReady = kvOpenerInit(&kept, fuzzKey) == 0;
	check(keptReady);
	if (size < 3)
		return 0;
	bool sealHere = data[0] & 1;
	size_t attrsLen = (size_t)data[1] | (size_t)data[2] << 8;
	if (attrsLen > size - 3)
		attrsLen = size - 3;
	// Exact-size heap copies, so that a read past either end is caught.
	unsigned char *attrs = static_cast<unsigned char *>(malloc(attrsLen ? attrsLen : 1));
	memcpy(attrs, data + 3, attrsLen);
	size_t restLen = size - 3 - attrsLen;
	kvBuf sealed = {nullptr, 0};
	if (sealHere) {
		kvBuf aad;
		aadOf(attrs, attrsLen, &aad);
		check(kvSeal(fuzzKey, aad.p, aad.n, data + 3 + attrsLen, restLen, &sealed) == 0);
		kvBufFree(&aad);
	} else {
		check(kvBufAlloc(&sealed, restLen) == 0);
		if (restLen > 0)
			memcpy(sealed.p, data + 3 + attrsLen, restLen);
	}

	nvlist_t *view = nullptr;
	if (kvRecordPublic(attrs, attrsLen, &view) == 0)
		nvlist_free(view);
	else
		check(view == nullptr);

	nvlist_t *fresh = nullptr, *reused = nullptr;
	int rcFresh = kvRecordOpen(fuzzKey, keyId, userId, attrs, attrsLen, sealed.p, sealed.n, &fresh);
	int rcReused = kvRecordOpenWith(&kept, keyId, userId, attrs, attrsLen, sealed.p, sealed.n, &reused);
	check(rcFresh == rcReused);
	check(rcFresh == 0 || rcFresh == EBADMSG || rcFresh == ENOMEM);
	check((rcFresh == 0) == (fresh != nullptr) && (rcReused == 0) == (reused != nullptr));
	if (!sealHere)
		check(rcFresh != 0); // a forged blob never opens
	// Another row's id: the same blob must not open there.
	nvlist_t *moved = nullptr;
	check(kvRecordOpenWith(&kept, keyId + 1, userId, attrs, attrsLen, sealed.p, sealed.n, &moved) != 0);
	check(moved == nullptr);

	if (rcFresh == 0) {
		size_t a, b;
		char *pa = packed(fresh, &a), *pb = packed(reused, &b);
		check(a == b && memcmp(pa, pb, a) == 0);
		kvBuf newAttrs, newSealed;
		check(kvRecordMake(fuzzKey, keyId, userId, fresh, &newAttrs, &newSealed) == 0);
		nvlist_t *back = nullptr;
		check(kvRecordOpenWith(&kept, keyId, userId, newAttrs.p, newAttrs.n, newSealed.p, newSealed.n, &back) == 0);
		size_t c;
		char *pc = packed(back, &c);
		check(c == a && memcmp(pc, pa, a) == 0);
		free(pa);
		free(pb);
		free(pc);
		nvlist_free(back);
		kvBufFree(&newAttrs);
		kvBufFree(&newSealed);
	}
	nvlist_free(fresh);
	nvlist_free(reused);
	kvBufFree(&sealed);
	free(attrs);
	return 0;
}
