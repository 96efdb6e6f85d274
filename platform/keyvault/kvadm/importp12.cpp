// A PKCS #12 file: its MAC checked with no password, the empty one or the
// key file password, every derivation counted against the command's
// budget before it runs, then its private key, its certificate and its
// other certificates.
#include "importobject.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <keyconv.h>
#include <keyvault.h>

#include "kvstore.h"
#include "password.h"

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

int importPkcs12(importer &im, PKCS12 *p12)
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
