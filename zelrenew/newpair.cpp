#include "newpair.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

int checkNewPair(const std::string &keyPem, const std::string &chainPem, const std::string &keyName,
    const std::string &chainName, rnNewPair *p, std::string *why)
{
	p->chain.clear();
	BIO *b = BIO_new_mem_buf(chainPem.data(), int(chainPem.size()));
	X509 *leaf = nullptr;
	while (X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
		unsigned char *der = nullptr;
		int n = i2d_X509(x, &der);
		if (n > 0)
			p->chain.emplace_back(reinterpret_cast<char *>(der), size_t(n));
		OPENSSL_free(der);
		if (!leaf)
			leaf = x;
		else
			X509_free(x);
	}
	BIO_free(b);
	ERR_clear_error();
	if (!leaf) {
		*why = "no certificate in " + chainName;
		return -1;
	}
	int rc = 0;
	if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) {
		*why = "the certificate of " + chainName + " has ended";
		rc = -1;
	} else if (X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0) {
		*why = "the certificate of " + chainName + " is not valid yet";
		rc = -1;
	}
	if (rc == 0) {
		BIO *kb = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
		EVP_PKEY *key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
		BIO_free(kb);
		if (!key) {
			*why = "no private key in " + keyName;
			rc = -1;
		} else if (X509_check_private_key(leaf, key) != 1) {
			*why = "the key of " + keyName + " does not belong to the certificate of " + chainName;
			rc = -1;
		}
		EVP_PKEY_free(key);
		ERR_clear_error();
	}
	X509_free(leaf);
	return rc;
}
