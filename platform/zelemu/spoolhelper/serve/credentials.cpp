#include "credentials.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <openssl/err.h>

#include <libnvpair.h>
#include <zeldev.h>

#include "chainblob.h"
#include "itemfile.h"
#include "keymatch.h"
#include "spoolname.h"

namespace {

const zelSpoolEntry *newest(const std::vector<zelSpoolEntry> &entries, int type)
{
	const zelSpoolEntry *found = nullptr;
	for (const zelSpoolEntry &e : entries)
		if (e.type == type)
			found = &e; /* the list is in sequence order */
	return found;
}

/* 0, a code of readItemFile(), or EINVAL for a file that is not an item
 * the driver takes. */
int readChain(int dirfd, const zelSpoolEntry &e, std::vector<X509 *> *chain, off_t *size)
{
	std::vector<unsigned char> bytes;
	int err = readItemFile(dirfd, e.name.c_str(), &bytes, size);
	if (err)
		return err;
	std::vector<zelCertSpan> certs;
	if (splitChainBlob(bytes.data(), bytes.size(), &certs) != 0)
		return EINVAL;
	for (const zelCertSpan &span : certs) {
		const unsigned char *p = span.der;
		X509 *x = d2i_X509(nullptr, &p, long(span.len));
		if (x == nullptr || p != span.der + span.len) {
			X509_free(x);
			ERR_clear_error();
			return EINVAL;
		}
		chain->push_back(x);
	}
	return 0;
}

int readKey(int dirfd, const zelSpoolEntry &e, nvlist_t **nvl, off_t *size)
{
	std::vector<unsigned char> bytes;
	int err = readItemFile(dirfd, e.name.c_str(), &bytes, size);
	if (err == 0 && nvlist_unpack(reinterpret_cast<char *>(bytes.data()), bytes.size(), nvl, 0) != 0)
		err = EINVAL;
	else if (err == 0)
		nodumpKeyValues(*nvl);
	wipeItemBytes(&bytes);
	return err;
}

} // namespace

int loadCredentials(const char *dir, zelCredentials *c, std::string *msg)
{
	int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	std::vector<zelSpoolEntry> entries;
	int err = dirfd < 0 ? errno : spoolList(dirfd, &entries);
	if (err) {
		*msg = std::string(dir) + ": " + strerror(err);
		if (dirfd >= 0)
			close(dirfd);
		return 1;
	}
	const zelSpoolEntry *key = newest(entries, ZEL_ITEM_PRIVATE_KEY);
	const zelSpoolEntry *chain = newest(entries, ZEL_ITEM_CERT_CHAIN);
	nvlist_t *nvl = nullptr;
	off_t size = 0;
	if (key == nullptr || chain == nullptr) {
		*msg = std::string(dir) + (key ? ": no certificate chain to serve" : ": no private key to serve");
	} else if ((err = readChain(dirfd, *chain, &c->chain, &size)) != 0) {
		*msg = std::string(dir) + "/" + chain->name + ": " + itemFileProblem(err, size);
	} else if ((err = readKey(dirfd, *key, &nvl, &size)) != 0) {
		*msg = std::string(dir) + "/" + key->name + ": " + itemFileProblem(err, size);
	} else {
		c->keyName = key->name;
		c->chainName = chain->name;
		std::string why;
		int same = keyBelongsToCertificate(nvl, c->chain[0], &c->key, &why);
		nvlist_free(nvl);
		if (same) {
			close(dirfd);
			return 0;
		}
		*msg = std::string(dir) + ": key " + c->keyName + " does not belong to the first certificate of " +
		    c->chainName + (why.empty() ? "" : " (" + why + ")");
	}
	close(dirfd);
	freeCredentials(c);
	return 1;
}

void freeCredentials(zelCredentials *c)
{
	for (X509 *x : c->chain)
		X509_free(x);
	c->chain.clear();
	EVP_PKEY_free(c->key);
	c->key = nullptr;
}
