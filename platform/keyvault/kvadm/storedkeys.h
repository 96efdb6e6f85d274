// The keys a user holds, read back for the commands that weigh new objects
// against them (key-import) or pick one of them (verify), and the ways two
// objects are compared.
#ifndef KVADM_STOREDKEYS_H
#define KVADM_STOREDKEYS_H

#include <string>
#include <vector>

#include <libnvpair.h>
#include <openssl/types.h>

struct storedKey {
	long long id;
	nvlist_t *attrs; // the public view; null for a damaged one
	nvlist_t *list;  // the whole list; null unopened or when it does not open
};

// Every key of user USERID in id order, on the open store. With RECORDKEY
// each record is opened too. The lists live in held().opened, which the
// clean-up wipes and frees.
std::vector<storedKey> userRecords(long long userId, const unsigned char *recordKey);
// The same for the keys IDS of the user alone, in that order (keyindex.h
// finds them); an id the user does not hold is left out.
std::vector<storedKey> userRecords(long long userId, const std::vector<long long> &ids, const unsigned char *recordKey);

// "%type" of L; 0 when it has none of type uint32.
uint32_t listType(nvlist_t *l);
// Whether A and B carry the same public key: the same key type and the
// same modulus and exponent, or curve and point.
bool samePublicKey(nvlist_t *a, nvlist_t *b);
// Whether A and B are one object: of one kind with one key id, and for a
// certificate of one DER too.
bool sameObject(nvlist_t *a, nvlist_t *b);
// "private key "a.pem"", "certificate "CN=a"": the object L, for messages.
std::string objectText(nvlist_t *l);

// The certificate of a certificate list (its DER in "value"); null when
// there is none that can be read. The caller frees it.
X509 *listCertificate(nvlist_t *l);
// A time as kvadm prints it: "2002-01-01 00:00:00Z".
std::string timeText(const ASN1_TIME *t);
// The same in ISO 8601, as JSON carries it: "2002-01-01T00:00:00Z".
std::string isoTimeText(const ASN1_TIME *t);
// Where now stands in CERT's validity: -1 before it begins, 1 after it
// ends, 0 within it; 2 when its dates cannot be read. *DAYSLEFT (when not
// null) gets the whole days until its end, negative once it has ended.
int certificateNow(X509 *cert, int *daysLeft);

// The same for the end date of a certificate's public view
// ("YYYY-MM-DDTHH:MM:SSZ"): *DAYSLEFT and whether it has *ENDED. False for
// a date that cannot be read.
bool endDateDays(const char *endDate, int *daysLeft, bool *ended);

#endif
