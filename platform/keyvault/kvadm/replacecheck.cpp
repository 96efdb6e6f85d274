// What key-import's files must bring, checked before the store is opened:
// for --replace, one private key with its certificate, valid now; for any
// import, a warning for each certificate out of its dates.
#include "keyrules.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <keyconv.h>
#include <keyvault.h>

#include "kvstore.h"
#include "storedkeys.h"

// "valid from 2001-01-01 00:00:00Z to 2002-01-01 00:00:00Z"
static std::string validityText(X509 *cert)
{
	return "valid from " + timeText(X509_get0_notBefore(cert)) + " to " + timeText(X509_get0_notAfter(cert));
}

// --replace takes one private key, its certificate, valid now, and the
// chain: anything else is refused here, before the store is opened. The
// certificate's index in held().keys.
size_t checkReplacement(const importRules &rules)
{
	const std::vector<nvlist_t *> &keys = held().keys;
	size_t key = 0, privateKeys = 0;
	for (size_t n = 0; n < keys.size(); n++) {
		uint32_t type = listType(keys[n]);
		if (type == KV_TYPE_PRIVATE_KEY) {
			key = n;
			privateKeys++;
		} else if (type != KV_TYPE_CERTIFICATE) {
			die("--replace: %s brings a %s; only a private key, its certificate and the chain are taken",
			    rules.sources[n].c_str(), objectText(keys[n]).c_str());
		}
	}
	if (privateKeys != 1)
		die("--replace: the files bring %zu private keys, not one", privateKeys);
	size_t cert = 0;
	while (cert < keys.size() && (listType(keys[cert]) != KV_TYPE_CERTIFICATE || !samePublicKey(keys[cert], keys[key])))
		cert++;
	if (cert == keys.size())
		die("--replace: no certificate of the files holds the public key of %s of %s", objectText(keys[key]).c_str(),
		    rules.sources[key].c_str());
	X509 *&c = held().certificate;
	std::string why;
	if ((c = listCertificate(keys[cert])) == nullptr || keyFromList(keys[key], &held().pkey, &why) != 0)
		die("--replace: %s: cannot read the certificate or key back", rules.sources[cert].c_str());
	int eq = EVP_PKEY_eq(held().pkey, X509_get0_pubkey(c));
	ERR_clear_error();
	if (eq != 1)
		die("--replace: %s of %s does not hold the key's public key", objectText(keys[cert]).c_str(),
		    rules.sources[cert].c_str());
	int now = certificateNow(c, nullptr);
	if (now != 0)
		die("--replace: %s of %s %s: %s", objectText(keys[cert]).c_str(), rules.sources[cert].c_str(),
		    now < 0 ? "has not begun" : now > 0 ? "has ended" : "has dates that cannot be read",
		    validityText(c).c_str());
	return cert;
}

// A certificate out of its dates is stored all the same (a chain may be
// on its way to being renewed), with a warning, unless it is the one a
// replacement rests on (checkReplacement() refuses it): SKIP.
void warnOutOfDate(importRules *rules, size_t skip)
{
	const std::vector<nvlist_t *> &keys = held().keys;
	for (size_t n = 0; n < keys.size(); n++) {
		if (n == skip || listType(keys[n]) != KV_TYPE_CERTIFICATE)
			continue;
		X509 *c = listCertificate(keys[n]);
		int now = c != nullptr ? certificateNow(c, nullptr) : 2;
		if (now != 0)
			rules->warnings.push_back("warning: " + objectText(keys[n]) + " of " + rules->sources[n] +
			                          (now < 0 ? " has not begun" : now > 0 ? " has ended" : " has dates that cannot be read") +
			                          (c != nullptr ? ": " + validityText(c) : ""));
		X509_free(c);
	}
}
