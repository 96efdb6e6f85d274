#include "keycost.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "kdf.h"
#include "kvstore.h"

// Each derivation counts as its share of a login: iterations times the
// scrypt cap, scrypt work times the iteration cap, against the product of
// the caps. A single charge is at most the whole, so the sum never wraps.
static const uint64_t wholeLogin = (uint64_t)KV_KDF_MAX_PBKDF2_ITER * KV_KDF_MAX_SCRYPT_WORK;

typedef keyDerivation derivation;

static uint64_t countOf(const ASN1_INTEGER *a, bool *readable)
{
	uint64_t v = 0;
	if (a != nullptr && ASN1_INTEGER_get_uint64(&v, a) != 1)
		*readable = false;
	return v;
}

static uint64_t times(uint64_t a, uint64_t b)
{
	uint64_t p;
	return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

static int charge(keyCost *c, const derivation &d, const char *where)
{
	if (!d.readable) {
		failSay("%s: a key derivation whose cost cannot be read", where);
		return 1;
	}
	if (!d.scrypt && d.work > KV_KDF_MAX_PBKDF2_ITER) {
		failSay("%s: a key derivation of %llu iterations, more than a store login may (%u)", where,
		    (unsigned long long)d.work, KV_KDF_MAX_PBKDF2_ITER);
		return 1;
	}
	if (d.scrypt && d.work > KV_KDF_MAX_SCRYPT_WORK) {
		failSay("%s: a key derivation of scrypt N*r*p = %llu, more than a store login may (%llu)", where,
		    (unsigned long long)d.work, (unsigned long long)KV_KDF_MAX_SCRYPT_WORK);
		return 1;
	}
	c->spent += d.work * (d.scrypt ? KV_KDF_MAX_PBKDF2_ITER : KV_KDF_MAX_SCRYPT_WORK);
	if (c->spent > wholeLogin) {
		failSay("%s: key derivations that cost more in all than a store login may", where);
		return 1;
	}
	return 0;
}

// The derivation behind an encryption algorithm: PBES2 with PBKDF2 or
// scrypt, or one of the older schemes (PKCS #5 v1.5, PKCS #12) whose
// parameters are a salt and an iteration count. An algorithm of any other
// kind, or parameters out of form, OpenSSL refuses before it derives.
static derivation derivationOf(const X509_ALGOR *alg)
{
	derivation d;
	if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
		PBEPARAM *pbe = static_cast<PBEPARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
		if (pbe != nullptr)
			d.work = countOf(pbe->iter, &d.readable);
		PBEPARAM_free(pbe);
		ERR_clear_error();
		return d;
	}
	PBE2PARAM *pbe2 = static_cast<PBE2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
	const X509_ALGOR *kdf = pbe2 != nullptr ? pbe2->keyfunc : nullptr;
	int kdfNid = kdf != nullptr ? OBJ_obj2nid(kdf->algorithm) : NID_undef;
	if (kdfNid == NID_id_pbkdf2) {
		PBKDF2PARAM *p = static_cast<PBKDF2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter));
		if (p != nullptr)
			d.work = countOf(p->iter, &d.readable);
		PBKDF2PARAM_free(p);
	} else if (kdfNid == NID_id_scrypt) {
		SCRYPT_PARAMS *p = static_cast<SCRYPT_PARAMS *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter));
		if (p != nullptr) {
			d.scrypt = true;
			uint64_t n = countOf(p->costParameter, &d.readable);
			uint64_t r = countOf(p->blockSize, &d.readable);
			uint64_t par = countOf(p->parallelizationParameter, &d.readable);
			d.work = times(times(n, r), par);
		}
		SCRYPT_PARAMS_free(p);
	}
	PBE2PARAM_free(pbe2);
	ERR_clear_error();
	return d;
}

int chargeEncryptedKey(keyCost *c, const unsigned char *der, size_t len, const char *where)
{
	const unsigned char *p = der;
	X509_SIG *sig = d2i_X509_SIG(nullptr, &p, (long)len);
	ERR_clear_error();
	if (sig == nullptr)
		return 0;
	const X509_ALGOR *alg = nullptr;
	X509_SIG_get0(sig, &alg, nullptr);
	int rc = charge(c, derivationOf(alg), where);
	X509_SIG_free(sig);
	return rc;
}

// The encrypted keys among BAGS and the bags nested in them.
static int chargeBags(keyCost *c, const STACK_OF(PKCS12_SAFEBAG) *bags, const char *where)
{
	int rc = 0;
	for (int k = 0; rc == 0 && k < sk_PKCS12_SAFEBAG_num(bags); k++) {
		const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, k);
		int nid = PKCS12_SAFEBAG_get_nid(bag);
		if (nid == NID_pkcs8ShroudedKeyBag) {
			const X509_ALGOR *alg = nullptr;
			X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
			rc = charge(c, derivationOf(alg), where);
		} else if (nid == NID_safeContentsBag) {
			rc = chargeBags(c, PKCS12_SAFEBAG_get0_safes(bag), where);
		}
	}
	return rc;
}

static const X509_ALGOR *contentEncryption(const PKCS7 *p7)
{
	if (OBJ_obj2nid(p7->type) != NID_pkcs7_encrypted || p7->d.encrypted == nullptr ||
	    p7->d.encrypted->enc_data == nullptr)
		return nullptr;
	return p7->d.encrypted->enc_data->algorithm;
}

static derivation macOf(const PKCS12 *p12)
{
	const ASN1_INTEGER *macIter = nullptr;
	PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIter, p12);
	derivation mac;
	mac.work = macIter != nullptr ? countOf(macIter, &mac.readable) : 1; // DEFAULT 1
	return mac;
}

int checkPkcs12(const keyCost *spent, const PKCS12 *p12, const char *where)
{
	keyCost trial = *spent;
	keyCost *c = &trial;
	int rc = charge(c, macOf(p12), where);
	STACK_OF(PKCS7) *safes = rc == 0 ? PKCS12_unpack_authsafes(p12) : nullptr;
	for (int k = 0; rc == 0 && k < sk_PKCS7_num(safes); k++) {
		PKCS7 *p7 = sk_PKCS7_value(safes, k);
		if (const X509_ALGOR *alg = contentEncryption(p7)) {
			rc = charge(c, derivationOf(alg), where);
			continue;
		}
		if (OBJ_obj2nid(p7->type) != NID_pkcs7_data)
			continue;
		STACK_OF(PKCS12_SAFEBAG) *bags = PKCS12_unpack_p7data(p7);
		rc = chargeBags(c, bags, where);
		sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
	}
	sk_PKCS7_pop_free(safes, PKCS7_free);
	ERR_clear_error();
	return rc;
}

int chargePkcs12Mac(keyCost *c, const PKCS12 *p12, const char *where)
{
	return charge(c, macOf(p12), where);
}

int chargePkcs12Contents(keyCost *c, const PKCS7 *p7, const char *where)
{
	const X509_ALGOR *alg = contentEncryption(p7);
	return alg != nullptr ? charge(c, derivationOf(alg), where) : 0;
}

bool loadLegacyAlgorithms()
{
	static bool loaded = false;
	if (loaded)
		return false;
	loaded = true;
	bool ok = OSSL_PROVIDER_load(nullptr, "default") != nullptr && OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
	ERR_clear_error();
	return ok;
}

// The first key among BAGS and the bags nested in them, as PKCS12_parse()
// takes it: a plain key costs nothing, an encrypted one its derivation.
// True once there is one.
static bool firstKey(const STACK_OF(PKCS12_SAFEBAG) *bags, keyCost *c)
{
	for (int k = 0; k < sk_PKCS12_SAFEBAG_num(bags); k++) {
		const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, k);
		int nid = PKCS12_SAFEBAG_get_nid(bag);
		if (nid == NID_keyBag) {
			c->pkcs12Key = true;
			c->pkcs12KeyCost = derivation();
			return true;
		}
		if (nid == NID_pkcs8ShroudedKeyBag) {
			const X509_ALGOR *alg = nullptr;
			X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
			c->pkcs12Key = true;
			c->pkcs12KeyCost = derivationOf(alg);
			return true;
		}
		if (nid == NID_safeContentsBag && firstKey(PKCS12_SAFEBAG_get0_safes(bag), c))
			return true;
	}
	return false;
}

int chargePkcs12Sealed(keyCost *c, const PKCS12 *p12, const char *password, const char *where)
{
	c->pkcs12Key = false;
	c->pkcs12KeyCost = derivation();
	STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
	int rc = 0;
	for (int k = 0; rc == 0 && !c->pkcs12Key && k < sk_PKCS7_num(safes); k++) {
		PKCS7 *p7 = sk_PKCS7_value(safes, k);
		STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
		if (contentEncryption(p7) != nullptr) {
			rc = chargePkcs12Contents(c, p7, where);
			if (rc == 0)
				bags = PKCS12_unpack_p7encdata(p7, password, -1);
			if (rc == 0 && bags == nullptr && loadLegacyAlgorithms() && (rc = chargePkcs12Contents(c, p7, where)) == 0)
				bags = PKCS12_unpack_p7encdata(p7, password, -1);
		} else if (OBJ_obj2nid(p7->type) == NID_pkcs7_data) {
			bags = PKCS12_unpack_p7data(p7);
		}
		// Contents that do not open here do not open for the import
		// either, which then refuses the file.
		firstKey(bags, c);
		sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
	}
	sk_PKCS7_pop_free(safes, PKCS7_free);
	ERR_clear_error();
	// A key whose derivation is out of bounds is refused here, before any
	// run of it.
	if (rc == 0 && c->pkcs12Key) {
		keyCost trial = *c;
		rc = charge(&trial, c->pkcs12KeyCost, where);
	}
	return rc;
}

int chargePkcs12Parse(keyCost *c, const PKCS12 *p12, const char *password, const char *where)
{
	int rc = chargePkcs12Mac(c, p12, where);
	// No password and the empty one are both tried, no password first.
	if (rc == 0 && password != nullptr && *password == '\0')
		rc = chargePkcs12Mac(c, p12, where);
	STACK_OF(PKCS7) *safes = rc == 0 ? PKCS12_unpack_authsafes(p12) : nullptr;
	for (int k = 0; rc == 0 && k < sk_PKCS7_num(safes); k++)
		rc = chargePkcs12Contents(c, sk_PKCS7_value(safes, k), where);
	sk_PKCS7_pop_free(safes, PKCS7_free);
	ERR_clear_error();
	if (rc == 0 && c->pkcs12Key)
		rc = charge(c, c->pkcs12KeyCost, where);
	return rc;
}
