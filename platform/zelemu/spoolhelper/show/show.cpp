#include "show.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include <keyconv.h>
#include <keylist.h>
#include <procguard.h>
#include <zeldev.h>

#include "chainblob.h"
#include "diag.h"
#include "itemfile.h"
#include "keymatch.h"
#include "usage.h"

namespace {

/* A spool file, read whole; a key file's bytes are wiped when done. */
struct Item {
	zelSpoolEntry entry;
	std::vector<unsigned char> bytes;
};

void printName(FILE *out, const char *label, X509_NAME *name)
{
	fprintf(out, "    %s ", label);
	fflush(out);
	BIO *b = BIO_new_fp(out, BIO_NOCLOSE);
	X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253);
	BIO_free(b);
	fprintf(out, "\n");
}

int showChain(FILE *out, const zelSpoolEntry &e, const unsigned char *bytes, size_t len)
{
	std::vector<zelCertSpan> certs;
	if (splitChainBlob(bytes, len, &certs) != 0)
		return EINVAL;
	/* All of them parsed first: an item prints whole or not at all. */
	std::vector<X509 *> parsed;
	for (const zelCertSpan &c : certs) {
		const unsigned char *p = c.der;
		X509 *x = c.len <= 0x7fffffff ? d2i_X509(nullptr, &p, long(c.len)) : nullptr;
		/* Trailing bytes inside one length would pass d2i: refuse them too. */
		if (x == nullptr || p != c.der + c.len) {
			X509_free(x);
			for (X509 *y : parsed)
				X509_free(y);
			return EINVAL;
		}
		parsed.push_back(x);
	}
	fprintf(out, "%s: certificate chain, %zu certificate%s, %zu bytes\n", e.name.c_str(), certs.size(),
	    certs.size() == 1 ? "" : "s", len);
	for (size_t i = 0; i < certs.size(); i++) {
		X509 *x = parsed[i];
		unsigned char md[EVP_MAX_MD_SIZE];
		unsigned mdLen = 0;
		EVP_Digest(certs[i].der, certs[i].len, md, &mdLen, EVP_sha256(), nullptr);
		fprintf(out, "  certificate %zu: %zu bytes\n", i + 1, certs[i].len);
		printName(out, "subject:", X509_get_subject_name(x));
		printName(out, "issuer: ", X509_get_issuer_name(x));
		fprintf(out, "    SHA-256:");
		for (unsigned j = 0; j < mdLen; j++)
			fprintf(out, "%c%02X", j ? ':' : ' ', md[j]);
		fprintf(out, "\n");
		X509_free(x);
	}
	return 0;
}

int unpackKey(const unsigned char *bytes, size_t len, nvlist_t **nvl)
{
	std::vector<unsigned char> copy(bytes, bytes + len); /* unpack takes a char * */
	procguard_nodump_range(copy.data(), copy.size());
	int err = nvlist_unpack(reinterpret_cast<char *>(copy.data()), copy.size(), nvl, 0);
	wipeItemBytes(&copy);
	if (err == 0)
		nodumpKeyValues(*nvl);
	return err;
}

int showKey(FILE *out, const zelSpoolEntry &e, const unsigned char *bytes, size_t len)
{
	nvlist_t *nvl = nullptr;
	if (unpackKey(bytes, len, &nvl) != 0)
		return EINVAL;
	fprintf(out, "%s: private key, %zu bytes\n", e.name.c_str(), len);
	fflush(out);
	int err = printKeyList(out, nvl);
	nvlist_free(nvl);
	return err;
}

/* The verdict line: 0 yes, 1 no, ZELEMU_EXIT_FAILURE when the key or the
 * chain cannot be read. */
int compare(const Item &key, const Item &chain)
{
	std::vector<zelCertSpan> certs;
	nvlist_t *nvl = nullptr;
	if (splitChainBlob(chain.bytes.data(), chain.bytes.size(), &certs) != 0 ||
	    unpackKey(key.bytes.data(), key.bytes.size(), &nvl) != 0)
		return ZELEMU_EXIT_FAILURE;
	std::string why;
	int same = keyMatchesCertificate(nvl, certs[0].der, certs[0].len, &why);
	nvlist_free(nvl);
	printf("key %s belongs to the first certificate of %s: %s", key.entry.name.c_str(),
	    chain.entry.name.c_str(), same ? "yes" : "no");
	if (!same && !why.empty())
		printf(" (%s)", why.c_str());
	printf("\n");
	return same ? 0 : ZELEMU_EXIT_NO;
}

/* Why an item cannot be shown, for its one line. */
void sayUnreadable(const std::string &path, int err, off_t size)
{
	failSay("%s: %s", path.c_str(), itemFileProblem(err, size).c_str());
}

} // namespace

int showItem(FILE *out, const zelSpoolEntry &entry, const unsigned char *bytes, size_t len)
{
	if (entry.type == ZEL_ITEM_CERT_CHAIN)
		return showChain(out, entry, bytes, len);
	if (entry.type == ZEL_ITEM_PRIVATE_KEY)
		return showKey(out, entry, bytes, len);
	fprintf(out, "%s: item %d, %zu bytes\n", entry.name.c_str(), entry.type, len);
	return 0;
}

int showSpool(const char *dir)
{
	int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	std::vector<zelSpoolEntry> entries;
	int err = dirfd < 0 ? errno : spoolList(dirfd, &entries);
	if (err) {
		failSay("%s: %s", dir, strerror(err));
		return ZELEMU_EXIT_FAILURE;
	}
	/* One item in hand at a time, besides the newest key and chain so far,
	 * which are compared at the end: a spool of many large items must not
	 * take the memory of all of them. */
	Item key, chain;
	bool haveKey = false, haveChain = false;
	for (const zelSpoolEntry &e : entries) {
		Item it;
		it.entry = e;
		off_t size = 0;
		err = readItemFile(dirfd, e.name.c_str(), &it.bytes, &size);
		if (err == 0)
			err = showItem(stdout, e, it.bytes.data(), it.bytes.size());
		if (err) {
			sayUnreadable(std::string(dir) + "/" + e.name, err, size);
			wipeItemBytes(&it.bytes);
			wipeItemBytes(&key.bytes);
			wipeItemBytes(&chain.bytes);
			close(dirfd);
			return ZELEMU_EXIT_FAILURE;
		}
		Item *keep = e.type == ZEL_ITEM_PRIVATE_KEY ? &key : e.type == ZEL_ITEM_CERT_CHAIN ? &chain : nullptr;
		if (keep) {
			wipeItemBytes(&keep->bytes);
			*keep = std::move(it);
			(e.type == ZEL_ITEM_PRIVATE_KEY ? haveKey : haveChain) = true;
		}
		wipeItemBytes(&it.bytes);
	}
	close(dirfd);
	int status = 0;
	if (haveKey && haveChain)
		status = compare(key, chain);
	wipeItemBytes(&key.bytes);
	wipeItemBytes(&chain.bytes);
	return status;
}

int showMain(int argc, char **argv)
{
	enum { OPT_HELP = 256 };
	static const option longOpts[] = {
	    {"help", no_argument, nullptr, OPT_HELP},
	    {nullptr, 0, nullptr, 0},
	};
	opterr = 0; /* its messages are ours */
	optind = 1;
	int c;
	while ((c = getopt_long(argc, argv, "+:h", longOpts, nullptr)) != -1) {
		switch (c) {
		case 'h':
		case OPT_HELP:
			zelemuShowHelp(stdout);
			return 0;
		default:
			zelemuBadOption(c, argv[optind - 1], ZELEMU_EXIT_FAILURE);
		}
	}
	if (argc - optind != 1)
		zelemuUsageExit(ZELEMU_EXIT_FAILURE);
	/* Before a key is read: the private parts go to the secure heap. */
	keySecureHeap();
	return showSpool(argv[optind]);
}
