#include "keyimport.h"

#include <string.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <keyvault.h>

#include "importobject.h"
#include "infile.h"
#include "keycost.h"
#include "kvstore.h"

static const size_t maxFileSize = 1 << 20;

// A file with no PEM in it: PKCS #12, or one key or certificate.
int importDer(importer &im, const fileBytes &fb)
{
	const unsigned char *p = fb.p;
	PKCS12 *p12 = d2i_PKCS12(nullptr, &p, (long)fb.n);
	ERR_clear_error();
	if (p12 != nullptr) {
		int rc = importPkcs12(im, p12);
		PKCS12_free(p12);
		return rc;
	}
	if (chargeEncryptedKey(im.cost, fb.p, fb.n, im.where.c_str()) != 0)
		return 1;
	passwordUse pu{im.where.c_str(), im.path};
	EVP_PKEY *pkey = decodeKey(fb.p, fb.n, nullptr, nullptr, EVP_PKEY_KEYPAIR, &pu);
	if (pkey == nullptr && (pu.given || pu.unavailable))
		return undecryptable(im, pu);
	uint32_t type = KV_TYPE_PRIVATE_KEY;
	if (pkey == nullptr) {
		type = KV_TYPE_PUBLIC_KEY;
		pkey = decodeKey(fb.p, fb.n, nullptr, nullptr, EVP_PKEY_PUBLIC_KEY, nullptr);
	}
	if (pkey != nullptr) {
		int rc = addObject(im, pkey, type, nullptr);
		EVP_PKEY_free(pkey);
		return rc;
	}
	X509 *cert = decodeCert(fb.p, (long)fb.n, false);
	if (cert == nullptr) {
		failSay("%s: no private key, public key or certificate that can be read", im.where.c_str());
		return 1;
	}
	int rc = addCert(im, cert);
	X509_free(cert);
	return rc;
}

int importFile(const char *path, const char *label, std::vector<nvlist_t *> *out, keyCost *cost, bool labelGiven)
{
	fileBytes fb;
	if (readInputFile(path, maxFileSize, "key file", &fb) != 0)
		return 1;
	importer im{path, label, out, labelGiven, path, cost};
	if (memmem(fb.p, fb.n, "-----BEGIN ", 11) != nullptr)
		return importPem(im, fb);
	return importDer(im, fb);
}
