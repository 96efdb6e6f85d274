/*
 * Judges an item in two steps: deviceCheckRecord() looks at the command and length alone, then
 * deviceTake() parses the payload as a chain or a key. Every refusal is EINVAL.
 */
#include "device.h"

#include <errno.h>

#include <keyattr.h>
#include <libnvpair.h>
#include <zeldev.h>

#include <vector>

#include "chainblob.h"

namespace {

int takeChain(const unsigned char *payload, size_t len, zelTaken *taken)
{
	std::vector<zelCertSpan> certs;
	if (splitChainBlob(payload, len, &certs) != 0)
		return EINVAL;
	for (const zelCertSpan &c : certs)
		if (checkCertificateFraming(c.der, c.len) != 0)
			return EINVAL;
	// Set only once the whole chain has passed, so a refused one leaves the count at 0.
	taken->certs = int(certs.size());
	return 0;
}

int takePrivateKey(const unsigned char *payload, size_t len)
{
	nvlist_t *nvl = nullptr;
	/* nvlist_unpack takes a char * but does not write through it. */
	if (nvlist_unpack(const_cast<char *>(reinterpret_cast<const char *>(payload)), len, &nvl, 0) != 0)
		return EINVAL;
	uint32_t type = 0;
	int err = nvlist_lookup_uint32(nvl, KV_ATTR_TYPE, &type);
	nvlist_free(nvl);
	// The lookup also fails when the attribute has another type than uint32, and type is then not
	// relied on.
	return err == 0 && type == KV_TYPE_PRIVATE_KEY ? 0 : EINVAL;
}

} // namespace

int deviceCheckRecord(int cmd, int len, int maxLen)
{
	if (cmd != ZEL_ITEM_CERT_CHAIN && cmd != ZEL_ITEM_PRIVATE_KEY)
		return EINVAL;
	if (len <= 0 || len > maxLen)
		return EINVAL;
	return 0;
}

int deviceTake(int cmd, const unsigned char *payload, size_t len, zelTaken *taken)
{
	// Cleared first, so a key or a refused payload reports no certificates.
	taken->certs = 0;
	if (len == 0)
		return EINVAL;
	if (cmd == ZEL_ITEM_CERT_CHAIN)
		return takeChain(payload, len, taken);
	if (cmd == ZEL_ITEM_PRIVATE_KEY)
		return takePrivateKey(payload, len);
	return EINVAL;
}
