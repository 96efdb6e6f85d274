// A PEM file: any number of blocks, each decoded by its name, EC
// PARAMETERS held for the EC key after them.
#include "importobject.h"

#include <string.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <keyvault.h>

#include "kvstore.h"
#include "parked.h"

// One PEM block as PEM_read_bio() hands it out; its body is wiped.
struct pemBlock {
	char *name = nullptr;
	char *header = nullptr;
	unsigned char *data = nullptr;
	long len = 0;
	~pemBlock()
	{
		OPENSSL_free(name);
		OPENSSL_free(header);
		OPENSSL_clear_free(data, (size_t)len);
	}
};

// How each kind of block is decoded: the DER structure and key type the
// block's name stands for, and what it holds.
enum blockKind { certBlock, privateBlock, publicBlock, paramsBlock };
struct blockType {
	const char *name;
	blockKind kind;
	const char *structure;
	const char *keytype;
};
static const blockType blockTypes[] = {
    {"CERTIFICATE", certBlock, nullptr, nullptr},
    {"TRUSTED CERTIFICATE", certBlock, nullptr, nullptr},
    {"X509 CERTIFICATE", certBlock, nullptr, nullptr},
    {"PRIVATE KEY", privateBlock, "PrivateKeyInfo", nullptr},
    {"ENCRYPTED PRIVATE KEY", privateBlock, "EncryptedPrivateKeyInfo", nullptr},
    {"RSA PRIVATE KEY", privateBlock, "type-specific", "RSA"},
    {"EC PRIVATE KEY", privateBlock, "type-specific", "EC"},
    {"PUBLIC KEY", publicBlock, "SubjectPublicKeyInfo", nullptr},
    {"RSA PUBLIC KEY", publicBlock, "type-specific", "RSA"},
    {"EC PARAMETERS", paramsBlock, "type-specific", "EC"},
};

// EC PARAMETERS seen and waiting for the key on their curve.
struct pendingParams {
	EVP_PKEY *params = nullptr;
	std::string where;
	~pendingParams() { EVP_PKEY_free(params); }
};

static int importBlock(importer &im, pemBlock &b, pendingParams *pending)
{
	const char *where = im.where.c_str();
	const blockType *bt = nullptr;
	for (const blockType &t : blockTypes)
		if (strcmp(b.name, t.name) == 0)
			bt = &t;
	if (bt == nullptr) {
		failSay("%s: a %s block, not a key or certificate", where, quoted(b.name).c_str());
		return 1;
	}
	if (pending->params != nullptr && bt->kind != privateBlock && bt->kind != publicBlock) {
		failSay("%s: EC PARAMETERS with no EC key after them", pending->where.c_str());
		return 1;
	}
	// The older PEM encryption: headers name the cipher, and the body is
	// decrypted in place.
	EVP_CIPHER_INFO cipher;
	if (PEM_get_EVP_CIPHER_INFO(b.header, &cipher) != 1) {
		ERR_clear_error();
		failSay("%s: a %s block with headers that cannot be read", where, quoted(b.name).c_str());
		return 1;
	}
	passwordUse pu{where, im.path};
	long len = b.len; // b.len stays the size to wipe
	if (cipher.cipher != nullptr && (bt->kind != privateBlock || PEM_do_header(&cipher, b.data, &len, passwordCallback, &pu) != 1)) {
		ERR_clear_error();
		if (bt->kind != privateBlock) {
			failSay("%s: an encrypted %s block", where, quoted(b.name).c_str());
			return 1;
		}
		return undecryptable(im, pu);
	}
	if (bt->kind == certBlock) {
		X509 *cert = decodeCert(b.data, len, strcmp(b.name, "TRUSTED CERTIFICATE") == 0);
		if (cert == nullptr) {
			failSay("%s: a %s block that cannot be read", where, quoted(b.name).c_str());
			return 1;
		}
		int rc = addCert(im, cert);
		X509_free(cert);
		return rc;
	}
	int selection = bt->kind == privateBlock ? EVP_PKEY_KEYPAIR
	                : bt->kind == publicBlock ? EVP_PKEY_PUBLIC_KEY
	                                          : EVP_PKEY_KEY_PARAMETERS;
	if (cipher.cipher != nullptr && chargeEncryptedKey(im.cost, b.data, (size_t)len, where) != 0)
		return 1; // a key encrypted again inside the older encryption
	EVP_PKEY *pkey = decodeKey(b.data, (size_t)len, bt->structure, bt->keytype, selection,
	    bt->kind == privateBlock ? &pu : nullptr);
	if (pkey == nullptr) {
		if (pu.given || pu.unavailable)
			return undecryptable(im, pu);
		failSay("%s: a %s block that cannot be read", where, quoted(b.name).c_str());
		return 1;
	}
	if (bt->kind == paramsBlock) {
		pending->params = pkey;
		pending->where = im.where;
		return 0;
	}
	int rc = 0;
	if (pending->params != nullptr) {
		if (EVP_PKEY_parameters_eq(pending->params, pkey) != 1) {
			failSay("%s: not a key on the curve of the EC PARAMETERS before it", where);
			rc = 1;
		}
		ERR_clear_error();
		EVP_PKEY_free(pending->params);
		pending->params = nullptr;
	}
	if (rc == 0)
		rc = addObject(im, pkey, bt->kind == privateBlock ? KV_TYPE_PRIVATE_KEY : KV_TYPE_PUBLIC_KEY, nullptr);
	EVP_PKEY_free(pkey);
	return rc;
}

int importPem(importer &im, const fileBytes &fb)
{
	BIO *bio = BIO_new_mem_buf(fb.p, (int)fb.n);
	if (bio == nullptr) {
		failSay("%s: out of memory", im.path);
		return 1;
	}
	std::vector<std::unique_ptr<pemBlock>> blocks;
	int rc = 0;
	for (;;) {
		std::unique_ptr<pemBlock> b(new pemBlock);
		ERR_clear_error();
		if (PEM_read_bio(bio, &b->name, &b->header, &b->data, &b->len) == 1) {
			blocks.push_back(std::move(b));
			continue;
		}
		unsigned long e = ERR_peek_last_error();
		ERR_clear_error();
		if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)
			break; // no block after the last one
		failSay("%s: block %zu: not PEM that can be read", im.path, blocks.size() + 1);
		rc = 1;
		break;
	}
	BIO_free(bio);
	if (rc == 0 && blocks.empty()) {
		failSay("%s: no private key, public key or certificate that can be read", im.path);
		rc = 1;
	}
	for (size_t k = 0; rc == 0 && k < blocks.size(); k++)
		rc = chargeEncryptedKey(im.cost, blocks[k]->data, (size_t)blocks[k]->len, im.path);
	pendingParams pending;
	for (size_t k = 0; rc == 0 && k < blocks.size(); k++) {
		im.where = im.path;
		if (blocks.size() > 1)
			im.where += ": block " + std::to_string(k + 1);
		rc = importBlock(im, *blocks[k], &pending);
	}
	if (rc == 0 && pending.params != nullptr) {
		failSay("%s: EC PARAMETERS with no EC key after them", pending.where.c_str());
		rc = 1;
	}
	return rc;
}
