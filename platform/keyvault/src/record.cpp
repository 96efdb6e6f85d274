#include "record.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <keyattr.h>
#include <keyvault.h>

// XDR, not the native form: a store file must read back the same on a
// host of the other byte order.
static const int storeEncoding = NV_ENCODE_XDR;
// Used with sizeof, so the closing NUL is part of the associated data: 22 bytes. Any change here
// stops existing records from opening.
static const char aadTag[] = "keyvault key record 1";

static int pack(nvlist_t *list, kvBuf *out)
{
	char *buf = nullptr;
	size_t len = 0;
	int rc = nvlist_pack(list, &buf, &len, storeEncoding, 0);
	if (rc != 0)
		return rc;
	out->p = reinterpret_cast<unsigned char *>(buf);
	out->n = len;
	return 0;
}

static void putBe64(unsigned char *p, unsigned long long v)
{
	for (int i = 7; i >= 0; i--) {
		p[i] = (unsigned char)(v & 0xff);
		v >>= 8;
	}
}

// Tag, key id, user id, public view: a view of 100 bytes gives 22 + 16 + 100 = 138.
static int makeAad(long long keyId, long long userId, const void *attrs, size_t attrsLen, kvBuf *aad)
{
	if (kvBufAlloc(aad, sizeof aadTag + 16 + attrsLen) != 0)
		return ENOMEM;
	unsigned char *p = aad->p;
	memcpy(p, aadTag, sizeof aadTag);
	p += sizeof aadTag;
	putBe64(p, (unsigned long long)keyId);
	putBe64(p + 8, (unsigned long long)userId);
	if (attrsLen > 0)
		memcpy(p + 16, attrs, attrsLen);
	return 0;
}

bool kvRecordBareFact(const char *name)
{
	for (const char *bare : {"issuer", "serial", "not_before", "sha256"})
		if (strcmp(name, bare) == 0)
			return true;
	return false;
}

static int publicView(nvlist_t *list, nvlist_t *oldView, nvlist_t **out)
{
	uint32_t type = 0;
	bool certificate = nvlist_lookup_uint32(list, KV_ATTR_TYPE, &type) == 0 && type == KV_TYPE_CERTIFICATE;
	nvlist_t *view = nullptr;
	int rc = nvlist_dup(list, &view, 0);
	if (rc != 0)
		return rc;
	nvpair_t *p = nvlist_next_nvpair(view, nullptr);
	while (p != nullptr) {
		nvpair_t *next = nvlist_next_nvpair(view, p);
		const char *name = nvpair_name(p);
		bool keep = keyattr_is_public(name) ||
		    (certificate && oldView != nullptr && kvRecordBareFact(name) && nvlist_exists(oldView, name));
		if (!keep && (rc = nvlist_remove_nvpair(view, p)) != 0) {
			nvlist_free(view);
			return rc;
		}
		p = next;
	}
	*out = view;
	return 0;
}

int kvRecordMake(const unsigned char *recordKey, long long keyId, long long userId,
    nvlist_t *list, kvBuf *attrs, kvBuf *sealed, const void *oldAttrs, size_t oldLen)
{
	kvBuf plain = {nullptr, 0}, aad = {nullptr, 0};
	nvlist_t *view = nullptr, *oldView = nullptr;
	attrs->p = sealed->p = nullptr;
	attrs->n = sealed->n = 0;
	// An old view that cannot be read lends nothing.
	if (oldAttrs != nullptr && kvRecordPublic(oldAttrs, oldLen, &oldView) != 0)
		oldView = nullptr;
	int rc = publicView(list, oldView, &view);
	nvlist_free(oldView);
	if (rc == 0)
		rc = pack(view, attrs);
	if (rc == 0)
		rc = pack(list, &plain);
	if (rc == 0)
		rc = makeAad(keyId, userId, attrs->p, attrs->n, &aad);
	if (rc == 0)
		rc = kvSeal(recordKey, aad.p, aad.n, plain.p, plain.n, sealed);
	nvlist_free(view);
	kvBufFree(&plain);
	kvBufFree(&aad);
	if (rc != 0)
		kvBufFree(attrs);
	return rc;
}

int kvRecordOpenWith(kvOpener *opener, long long keyId, long long userId, const void *attrs,
    size_t attrsLen, const void *sealed, size_t sealedLen, nvlist_t **out)
{
	*out = nullptr;
	// The associated data in two pieces, the same string that makeAad
	// builds: the tag and the ids, then the public view where it lies.
	// Each piece costs the cipher a call and a partial block.
	unsigned char head[sizeof aadTag + 16];
	memcpy(head, aadTag, sizeof aadTag);
	putBe64(head + sizeof aadTag, (unsigned long long)keyId);
	putBe64(head + sizeof aadTag + 8, (unsigned long long)userId);
	const kvSpan aad[] = {{head, sizeof head}, {attrs, attrsLen}};
	const unsigned char *plain = nullptr;
	size_t plainLen = 0;
	int rc = kvOpenerUnseal(opener, aad, 2, static_cast<const unsigned char *>(sealed), sealedLen,
	    &plain, &plainLen);
	if (rc == 0 &&
	    nvlist_unpack(reinterpret_cast<char *>(const_cast<unsigned char *>(plain)), plainLen, out, 0) != 0) {
		*out = nullptr;
		rc = EBADMSG; // authentic but unreadable: written by something else
	}
	// Only after nvlist_unpack has copied what it needs out of plain, and on failure too.
	kvOpenerWipe(opener);
	return rc;
}

// Sets up a cipher context for one record; a walk over many keeps its opener and calls
// kvRecordOpenWith. When the set-up fails, *out is left untouched.
int kvRecordOpen(const unsigned char *recordKey, long long keyId, long long userId,
    const void *attrs, size_t attrsLen, const void *sealed, size_t sealedLen, nvlist_t **out)
{
	kvOpener o;
	int rc = kvOpenerInit(&o, recordKey);
	if (rc != 0)
		return rc;
	rc = kvRecordOpenWith(&o, keyId, userId, attrs, attrsLen, sealed, sealedLen, out);
	kvOpenerFree(&o);
	return rc;
}

// Needs no key and so proves nothing about the bytes: a changed view shows only when the sealed
// record is opened.
int kvRecordPublic(const void *attrs, size_t attrsLen, nvlist_t **out)
{
	if (nvlist_unpack(static_cast<char *>(const_cast<void *>(attrs)), attrsLen, out, 0) != 0)
		return EBADMSG;
	return 0;
}
