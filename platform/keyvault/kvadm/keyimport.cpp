#include "keyimport.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <keyconv.h>
#include <keyvault.h>

#include "infile.h"
#include "keycost.h"
#include "kvstore.h"
#include "parked.h"
#include "password.h"

static const size_t maxFileSize = 1 << 20;

// The file being imported, and the object of it at hand.
struct importer {
	const char *path;
	const char *label;
	std::vector<nvlist_t *> *out;
	bool labelGiven; // else an object's own name, where it has one, wins
	std::string where; // the file, or "FILE: block N" in a file of several
	keyCost *cost;     // what the command's key derivations have cost so far
};

// What became of the password for one decryption.
struct passwordUse {
	const char *where;
	const char *file;
	bool given = false;       // OpenSSL got a password
	bool unavailable = false; // there was none to be had; a message said so
};

static int passwordCallback(char *buf, int size, int, void *u)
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

// OpenSSL's decoder of encrypted PKCS #8 takes the password into a buffer
// on its own stack and leaves it there when the decryption fails: the
// stack below ours is wiped after it (parked.h).
// One key from DER: STRUCTURE and KEYTYPE narrow what it may be (null:
// anything), SELECTION says which parts it must have.
static EVP_PKEY *decodeKey(const unsigned char *data, size_t len, const char *structure, const char *keytype,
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
static X509 *decodeCert(const unsigned char *data, long len, bool trusted)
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
static int addObject(importer &im, EVP_PKEY *pkey, uint32_t type, X509 *cert, const std::string &ownName = "")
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

static int addCert(importer &im, X509 *cert)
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

// The friendlyName of the first key bag of P12 (opened with PW), which
// PKCS12_parse() does not hand out, into *NAME (empty when it has none);
// each decryption of contents counted. 0, or 1 after a message.
static int keyBagName(importer &im, PKCS12 *p12, const char *pw, std::string *name)
{
	name->clear();
	int rc = 0;
	STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
	for (int i = 0; rc == 0 && name->empty() && i < sk_PKCS7_num(safes); i++) {
		PKCS7 *p7 = sk_PKCS7_value(safes, i);
		int nid = OBJ_obj2nid(p7->type);
		STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
		if (nid == NID_pkcs7_data)
			bags = PKCS12_unpack_p7data(p7);
		else if (nid == NID_pkcs7_encrypted && (rc = chargePkcs12Contents(im.cost, p7, im.where.c_str())) == 0)
			bags = PKCS12_unpack_p7encdata(p7, pw, -1);
		if (rc == 0 && bags == nullptr && nid == NID_pkcs7_encrypted && pw != nullptr && *pw == '\0' &&
		    (rc = chargePkcs12Contents(im.cost, p7, im.where.c_str())) == 0)
			bags = PKCS12_unpack_p7encdata(p7, nullptr, 0);
		for (int k = 0; name->empty() && k < sk_PKCS12_SAFEBAG_num(bags); k++) {
			const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, k);
			int type = PKCS12_SAFEBAG_get_nid(bag);
			if (type != NID_keyBag && type != NID_pkcs8ShroudedKeyBag)
				continue;
			char *fn = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG *>(bag));
			if (fn != nullptr)
				*name = fn;
			OPENSSL_free(fn);
		}
		sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
	}
	sk_PKCS7_pop_free(safes, PKCS7_free);
	ERR_clear_error();
	return rc;
}

// A wrong password shows only as a decryption or a decoding that fails:
// the older formats carry nothing that tells it from damage.
static int undecryptable(const importer &im, const passwordUse &pu)
{
	if (!pu.unavailable)
		failSay("%s: wrong password (or a damaged file)", im.where.c_str());
	return 1;
}

static int importPkcs12(importer &im, PKCS12 *p12)
{
	const char *where = im.where.c_str();
	// Without a MAC nothing tells a wrong password from damage, and the
	// OpenSSL of this system opens no such file.
	if (PKCS12_mac_present(p12) != 1) {
		failSay("%s: a PKCS #12 file without a MAC, which cannot be opened", where);
		return 1;
	}
	// What can be read before a derivation runs must fit first; then each
	// derivation is counted as it runs.
	if (checkPkcs12(im.cost, p12, where) != 0 || chargePkcs12Mac(im.cost, p12, where) != 0)
		return 1;
	// A file made without a password opens without one: no prompt. No
	// password and the empty one are different keys to PKCS #12.
	const char *pw = nullptr;
	if (PKCS12_verify_mac(p12, nullptr, 0) != 1) {
		if (chargePkcs12Mac(im.cost, p12, where) != 0)
			return 1;
		if (PKCS12_verify_mac(p12, pw = "", 0) != 1) {
			if ((pw = filePassword(where, im.path)) == nullptr || chargePkcs12Mac(im.cost, p12, where) != 0)
				return 1;
			if (PKCS12_verify_mac(p12, pw, -1) != 1) {
				ERR_clear_error();
				failSay("%s: wrong password", where);
				return 1;
			}
		}
	}
	if (chargePkcs12Sealed(im.cost, p12, pw, where) != 0 || chargePkcs12Parse(im.cost, p12, pw, where) != 0)
		return 1;
	EVP_PKEY *key = nullptr;
	X509 *cert = nullptr;
	STACK_OF(X509) *others = nullptr;
	bool parsed = PKCS12_parse(p12, pw, &key, &cert, &others) == 1;
	if (!parsed && loadLegacyAlgorithms()) {
		if (chargePkcs12Parse(im.cost, p12, pw, where) != 0)
			return 1;
		parsed = PKCS12_parse(p12, pw, &key, &cert, &others) == 1;
	}
	if (!parsed) {
		const char *reason = ERR_reason_error_string(ERR_peek_error());
		ERR_clear_error();
		failSay("%s: cannot open the PKCS #12 contents%s%s", where, reason ? ": " : "", reason ? reason : "");
		return 1;
	}
	int rc = 0;
	if (key == nullptr && cert == nullptr && sk_X509_num(others) <= 0) {
		failSay("%s: no key or certificate in it", where);
		rc = 1;
	}
	std::string bagName;
	if (rc == 0 && key != nullptr && !im.labelGiven)
		rc = keyBagName(im, p12, pw, &bagName);
	if (rc == 0 && key != nullptr)
		rc = addObject(im, key, KV_TYPE_PRIVATE_KEY, nullptr, bagName);
	if (rc == 0 && cert != nullptr)
		rc = addCert(im, cert);
	for (int k = 0; rc == 0 && k < sk_X509_num(others); k++)
		rc = addCert(im, sk_X509_value(others, k));
	EVP_PKEY_free(key);
	X509_free(cert);
	sk_X509_pop_free(others, X509_free);
	return rc;
}

// A file with no PEM in it: PKCS #12, or one key or certificate.
static int importDer(importer &im, const fileBytes &fb)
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

static int importPem(importer &im, const fileBytes &fb)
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
