// What a listing tells of one key, from its public attributes alone.
#ifndef KVADM_KEYFACTS_H
#define KVADM_KEYFACTS_H

#include <optional>
#include <string>

#include <libnvpair.h>

struct keyFacts {
	// "%type": a uint32 as it should be; another integer type as
	// TYPE:VALUE in TYPETEXT, as key-add takes it, with its value in
	// TYPENUMBER; a pair of another type as "?"; none when absent.
	std::optional<uint32_t> type;
	std::optional<std::string> typeText;
	std::optional<std::string> typeNumber;
	std::optional<std::string> keyType;
	int bits = 0; // 0: unknown
	// The curve of an EC key: its usual name, or its object identifier
	// in dotted form.
	std::optional<std::string> curve;
	// "id" in lower-case hex: the id a PKCS #11 token gives the key.
	std::optional<std::string> keyId;
	std::optional<std::string> label;
	// Of a certificate: its subject and issuer as RFC 4514 text, its
	// serial number in lower-case hex, its validity, the SHA-256 of its
	// DER in lower-case hex. A certificate stored before some of these
	// were kept lacks them.
	std::optional<std::string> subject;
	std::optional<std::string> endDate;
	std::optional<std::string> issuer;
	std::optional<std::string> serial;
	std::optional<std::string> notBefore;
	std::optional<std::string> sha256;
};

keyFacts gatherFacts(nvlist_t *attrs);

#endif
