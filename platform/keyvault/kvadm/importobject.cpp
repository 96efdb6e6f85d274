#include "importobject.h"

#include <string.h>

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <keyconv.h>
#include <keyvault.h>

#include "kvstore.h"
#include "parked.h"
#include "password.h"

int passwordCallback(char *buf, int size, int, void *u)
{
	passwordUse *pu = static_cast<passwordUse *>(u);
	const char *pw = filePassword(pu->where, pu->file);
	if (pw == nullptr) {
		pu->unavailable = true;
		return -1;
	}
	size_t len = strlen(pw);
	if (len > (size_t)size)
		return -1; // no buffer of OpenSSL's is this short (PEM_BUFSIZE)
	memcpy(buf, pw, len);
	pu->given = true;
	return (int)len;
}

// Without a password to hand, an encrypted object must not make OpenSSL
// prompt on the terminal behind our back.
static int noPassword(char *, int, int, void *)
{
	return -1;
}

// The stack below ours is wiped after a decryption (importobject.h).
EVP_PKEY *decodeKey(const unsigned char *data, size_t len, const char *structure, const char *keytype,
    int selection, passwordUse *pu)
{
	EVP_PKEY *pkey = nullptr;
	OSSL_DECODER_CTX *ctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, keytype, selection, nullptr, nullptr);
	if (ctx == nullptr)
		return nullptr;
	OSSL_DECODER_CTX_set_pem_password_cb(ctx, pu ? passwordCallback : noPassword, pu);
	if (OSSL_DECODER_from_data(ctx, &data, &len) != 1) {
		EVP_PKEY_free(pkey);
		pkey = nullptr;
	}
	OSSL_DECODER_CTX_free(ctx);
	if (pu != nullptr && (pu->given || pu->unavailable))
		wipeStackBelow();
	ERR_clear_error();
	return pkey;
}

// A certificate that is the whole of DATA.
X509 *decodeCert(const unsigned char *data, long len, bool trusted)
{
	const unsigned char *p = data;
	X509 *cert = trusted ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len);
	if (cert != nullptr && p != data + len) {
		X509_free(cert);
		cert = nullptr;
	}
	ERR_clear_error();
	return cert;
}

// Appends the list of PKEY as a key of TYPE (a certificate: CERT's), and
// for a private key runs the checks on the key built back from the list.
int addObject(importer &im, EVP_PKEY *pkey, uint32_t type, X509 *cert, const std::string &ownName)
{
	const char *where = im.where.c_str();
	if (!EVP_PKEY_is_a(pkey, "RSA") && !EVP_PKEY_is_a(pkey, "EC")) {
		failSay("%s: %s keys are not supported (only RSA and EC)", where, EVP_PKEY_get0_type_name(pkey));
		return 1;
	}
	nvlist_t *l = nullptr;
	const char *label = !im.labelGiven && !ownName.empty() ? ownName.c_str() : im.label;
	int rc = keyToList(pkey, type, label, cert, &l);
	if (rc != 0) {
		failSay("%s: cannot take the key apart%s", where,
		    rc == EINVAL ? " (an EC key on an unnamed curve, or parts missing)" : "");
		return 1;
	}
	im.out->push_back(l);
	if (type != KV_TYPE_PRIVATE_KEY)
		return 0;
	EVP_PKEY *built = nullptr;
	std::string why;
	rc = keyFromList(l, &built, &why) != 0 || checkPrivateKey(built, &why) != 0;
	EVP_PKEY_free(built);
	if (rc != 0)
		failSay("%s: %s", where, why.c_str());
	return rc;
}

int addCert(importer &im, X509 *cert)
{
	EVP_PKEY *pub = X509_get0_pubkey(cert);
	ERR_clear_error();
	if (pub == nullptr) {
		failSay("%s: a certificate whose public key cannot be read", im.where.c_str());
		return 1;
	}
	int len = 0;
	const unsigned char *alias = X509_alias_get0(cert, &len);
	return addObject(im, pub, KV_TYPE_CERTIFICATE, cert, alias ? std::string((const char *)alias, (size_t)len) : "");
}

// A wrong password shows only as a decryption or a decoding that fails:
// the older formats carry nothing that tells it from damage.
int undecryptable(const importer &im, const passwordUse &pu)
{
	if (!pu.unavailable)
		failSay("%s: wrong password (or a damaged file)", im.where.c_str());
	return 1;
}
