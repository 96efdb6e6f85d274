#include "show.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include <keylist.h>
#include <zeldev.h>

#include "chainblob.h"
#include "diag.h"
#include "keymatch.h"
#include "spool.h"

namespace {

/* A spool file, read whole; a key file's bytes are wiped when done. */
struct Item {
	zelSpoolEntry entry;
	std::vector<unsigned char> bytes;
};

void wipe(std::vector<unsigned char> *v)
{
	if (!v->empty())
		explicit_bzero(v->data(), v->size());
	v->clear();
}

int readItem(const std::string &path, std::vector<unsigned char> *out)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0)
		return errno;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		return EINVAL;
	}
	out->assign(size_t(st.st_size), 0);
	size_t got = 0;
	while (got < out->size()) {
		ssize_t n = read(fd, out->data() + got, out->size() - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			int err = n < 0 ? errno : EIO;
			close(fd);
			wipe(out);
			return err;
		}
		got += size_t(n);
	}
	close(fd);
	return 0;
}

void printName(const char *label, X509_NAME *name)
{
	printf("    %s ", label);
	fflush(stdout);
	BIO *b = BIO_new_fp(stdout, BIO_NOCLOSE);
	X509_NAME_print_ex(b, name, 0, XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ);
	BIO_free(b);
	printf("\n");
}

int showChain(const Item &it)
{
	std::vector<zelCertSpan> certs;
	if (splitChainBlob(it.bytes.data(), it.bytes.size(), &certs) != 0)
		return EINVAL;
	printf("%s: certificate chain, %zu certificate%s, %zu bytes\n", it.entry.name.c_str(),
	    certs.size(), certs.size() == 1 ? "" : "s", it.bytes.size());
	for (size_t i = 0; i < certs.size(); i++) {
		const unsigned char *p = certs[i].der;
		X509 *x = d2i_X509(nullptr, &p, long(certs[i].len));
		if (x == nullptr)
			return EINVAL;
		unsigned char md[EVP_MAX_MD_SIZE];
		unsigned mdLen = 0;
		EVP_Digest(certs[i].der, certs[i].len, md, &mdLen, EVP_sha256(), nullptr);
		printf("  certificate %zu: %zu bytes\n", i + 1, certs[i].len);
		printName("subject:", X509_get_subject_name(x));
		printName("issuer: ", X509_get_issuer_name(x));
		printf("    SHA-256:");
		for (unsigned j = 0; j < mdLen; j++)
			printf("%c%02X", j ? ':' : ' ', md[j]);
		printf("\n");
		X509_free(x);
	}
	return 0;
}

int unpackKey(const Item &it, nvlist_t **nvl)
{
	std::vector<unsigned char> copy = it.bytes; /* unpack takes a char * */
	int err = nvlist_unpack(reinterpret_cast<char *>(copy.data()), copy.size(), nvl, 0);
	wipe(&copy);
	return err;
}

int showKey(const Item &it)
{
	nvlist_t *nvl = nullptr;
	if (unpackKey(it, &nvl) != 0)
		return EINVAL;
	printf("%s: private key, %zu bytes\n", it.entry.name.c_str(), it.bytes.size());
	fflush(stdout);
	int err = printKeyList(stdout, nvl);
	nvlist_free(nvl);
	return err;
}

/* 0 yes, 1 no, ZELEMU_EXIT_FAILURE when the key cannot be read. */
int compare(const Item &key, const Item &chain)
{
	std::vector<zelCertSpan> certs;
	nvlist_t *nvl = nullptr;
	if (splitChainBlob(chain.bytes.data(), chain.bytes.size(), &certs) != 0 || unpackKey(key, &nvl) != 0)
		return ZELEMU_EXIT_FAILURE;
	const char *why = nullptr;
	int same = keyMatchesCertificate(nvl, certs[0].der, certs[0].len, &why);
	nvlist_free(nvl);
	printf("key %s belongs to the first certificate of %s: %s", key.entry.name.c_str(),
	    chain.entry.name.c_str(), same ? "yes" : "no");
	if (!same && why)
		printf(" (%s)", why);
	printf("\n");
	return same ? 0 : 1;
}

} // namespace

int showSpool(const char *dir)
{
	std::vector<zelSpoolEntry> entries;
	int err = spoolList(dir, &entries);
	if (err) {
		zelemuSay("%s: %s", dir, strerror(err));
		return ZELEMU_EXIT_FAILURE;
	}
	std::vector<Item> items;
	int newestKey = -1, newestChain = -1;
	for (const zelSpoolEntry &e : entries) {
		Item it;
		it.entry = e;
		std::string path = std::string(dir) + "/" + e.name;
		err = readItem(path, &it.bytes);
		if (err == 0 && e.type == ZEL_ITEM_CERT_CHAIN)
			err = showChain(it);
		else if (err == 0 && e.type == ZEL_ITEM_PRIVATE_KEY)
			err = showKey(it);
		else if (err == 0)
			printf("%s: item %d, %zu bytes\n", e.name.c_str(), e.type, it.bytes.size());
		if (err) {
			fflush(stdout);
			zelemuSay("%s: %s", path.c_str(),
			    err == EINVAL ? "not an item the driver takes" : strerror(err));
			for (Item &i : items)
				wipe(&i.bytes);
			wipe(&it.bytes);
			return ZELEMU_EXIT_FAILURE;
		}
		if (e.type == ZEL_ITEM_CERT_CHAIN)
			newestChain = int(items.size());
		if (e.type == ZEL_ITEM_PRIVATE_KEY)
			newestKey = int(items.size());
		items.push_back(std::move(it));
	}
	int status = 0;
	if (newestKey >= 0 && newestChain >= 0)
		status = compare(items[size_t(newestKey)], items[size_t(newestChain)]);
	for (Item &i : items)
		wipe(&i.bytes);
	fflush(stdout);
	return status;
}
