#include "storedkeys.h"

#include <string.h>
#include <time.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <keyvault.h>

#include "keyfacts.h"
#include "kvstore.h"
#include "record.h"

// The record on the row ST stands on (id, attrs, sealed), its lists in
// held().opened.
static storedKey readRecord(sqlite3_stmt *st, long long userId, const unsigned char *recordKey)
{
	storedKey k = {sqlite3_column_int64(st, 0), nullptr, nullptr};
	const void *attrs = sqlite3_column_blob(st, 1);
	size_t attrsLen = (size_t)sqlite3_column_bytes(st, 1);
	std::vector<nvlist_t *> &opened = held().opened;
	// Room first: a push_back that throws must not lose a list. Grown
	// geometrically, as push_back would: a reserve of two more for every
	// row copied the whole vector each time.
	if (opened.capacity() - opened.size() < 2)
		opened.reserve(2 * opened.capacity() + 2);
	if (kvRecordPublic(attrs, attrsLen, &k.attrs) == 0)
		opened.push_back(k.attrs);
	else
		k.attrs = nullptr;
	if (recordKey != nullptr &&
	    kvRecordOpen(recordKey, k.id, userId, attrs, attrsLen, sqlite3_column_blob(st, 2),
	        (size_t)sqlite3_column_bytes(st, 2), &k.list) == 0)
		opened.push_back(k.list);
	else
		k.list = nullptr;
	return k;
}

std::vector<storedKey> userRecords(long long userId, const unsigned char *recordKey)
{
	sqlite3_stmt *st = prepare("SELECT id, attrs, sealed FROM keys WHERE user = ?1 ORDER BY id");
	sqlite3_bind_int64(st, 1, userId);
	std::vector<storedKey> out;
	int rc;
	while ((rc = sqlite3_step(st)) == SQLITE_ROW)
		out.push_back(readRecord(st, userId, recordKey));
	if (rc != SQLITE_DONE)
		sqlDie("cannot read the store");
	sqlite3_finalize(st);
	return out;
}

std::vector<storedKey> userRecords(long long userId, const std::vector<long long> &ids, const unsigned char *recordKey)
{
	sqlite3_stmt *st = prepare("SELECT id, attrs, sealed FROM keys WHERE id = ?1 AND user = ?2");
	std::vector<storedKey> out;
	for (long long id : ids) {
		sqlite3_bind_int64(st, 1, id);
		sqlite3_bind_int64(st, 2, userId);
		int rc = sqlite3_step(st);
		if (rc == SQLITE_ROW)
			out.push_back(readRecord(st, userId, recordKey));
		else if (rc != SQLITE_DONE)
			sqlDie("cannot read the store");
		sqlite3_reset(st);
	}
	sqlite3_finalize(st);
	return out;
}

uint32_t listType(nvlist_t *l)
{
	// 0 stands for no type, whether the list is null or lacks the attribute; sameObject relies on
	// this.
	uint32_t type = 0;
	if (l == nullptr || nvlist_lookup_uint32(l, KV_ATTR_TYPE, &type) != 0)
		return 0;
	return type;
}

// Whether A and B both have the byte array NAME, and the same one.
static bool sameBytes(nvlist_t *a, nvlist_t *b, const char *name)
{
	uint8_t *pa = nullptr, *pb = nullptr;
	uint_t na = 0, nb = 0;
	// The lengths are compared first, so memcmp cannot run past the shorter array.
	return nvlist_lookup_uint8_array(a, name, &pa, &na) == 0 && nvlist_lookup_uint8_array(b, name, &pb, &nb) == 0 &&
	       na == nb && memcmp(pa, pb, na) == 0;
}

bool samePublicKey(nvlist_t *a, nvlist_t *b)
{
	const char *ta = nullptr, *tb = nullptr;
	if (a == nullptr || b == nullptr || nvlist_lookup_string(a, KV_ATTR_KEY_TYPE, &ta) != 0 ||
	    nvlist_lookup_string(b, KV_ATTR_KEY_TYPE, &tb) != 0 || strcmp(ta, tb) != 0)
		return false;
	// Any type other than rsa is compared by its curve parameters and point; a list without those
	// attributes matches nothing, not even itself.
	if (strcmp(ta, "rsa") == 0)
		return sameBytes(a, b, KV_ATTR_MODULUS) && sameBytes(a, b, KV_ATTR_PUBLIC_EXPONENT);
	return sameBytes(a, b, KV_ATTR_EC_PARAMS) && sameBytes(a, b, KV_ATTR_EC_POINT);
}

bool sameObject(nvlist_t *a, nvlist_t *b)
{
	uint32_t type = listType(a);
	// A null list has type 0, so it is turned away here before sameBytes would look into it.
	if (type == 0 || type != listType(b) || !sameBytes(a, b, KV_ATTR_ID))
		return false;
	// Certificates can share an id, as when one is renewed for the same key, so their contents
	// must agree as well.
	return type != KV_TYPE_CERTIFICATE || sameBytes(a, b, KV_ATTR_VALUE);
}

std::string objectText(nvlist_t *l)
{
	keyFacts f = gatherFacts(l);
	switch (listType(l)) {
	case KV_TYPE_CERTIFICATE:
		return "certificate " + quoted(f.subject ? *f.subject : "");
	case KV_TYPE_PUBLIC_KEY:
		return "public key " + quoted(f.label ? *f.label : "");
	case KV_TYPE_PRIVATE_KEY:
		return "private key " + quoted(f.label ? *f.label : "");
	}
	return "object " + quoted(f.label ? *f.label : "");
}

X509 *listCertificate(nvlist_t *l)
{
	uint8_t *der = nullptr;
	uint_t n = 0;
	if (nvlist_lookup_uint8_array(l, KV_ATTR_VALUE, &der, &n) != 0)
		return nullptr;
	const unsigned char *p = der;
	X509 *cert = d2i_X509(nullptr, &p, (long)n);
	// Bytes left over after the certificate make the value unusable, just as a failed parse does.
	// A certificate that is returned is the caller's to free.
	if (cert != nullptr && p != der + n) {
		X509_free(cert);
		cert = nullptr;
	}
	ERR_clear_error();
	return cert;
}

static std::string printedTime(const ASN1_TIME *t, bool iso)
{
	struct tm tm;
	char text[32];
	// ASN1_TIME_to_tm gives UTC, which is what the Z says. Either form needs 20 characters and a
	// NUL, well within the buffer.
	if (ASN1_TIME_to_tm(t, &tm) != 1 || strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%SZ", &tm) == 0) {
		ERR_clear_error();
		return "?";
	}
	return text;
}

std::string timeText(const ASN1_TIME *t)
{
	return printedTime(t, false);
}

std::string isoTimeText(const ASN1_TIME *t)
{
	return printedTime(t, true);
}

// Whole days from now until T, rounded down (negative once T has passed),
// and whether T has passed. False for a time that cannot be read.
static bool daysUntil(const ASN1_TIME *t, int *days, bool *passed)
{
	int d = 0, sec = 0;
	// Null stands for now. With 36 hours left this gives 1 day and 43200 seconds, so 1; 36 hours
	// past gives -1 and -43200, rounded down to -2.
	if (ASN1_TIME_diff(&d, &sec, nullptr, t) != 1) {
		ERR_clear_error();
		return false;
	}
	// The days and seconds have one sign: a moment past is day -1.
	*days = sec < 0 ? d - 1 : d;
	*passed = d < 0 || sec < 0;
	return true;
}

int certificateNow(X509 *cert, int *daysLeft)
{
	// The result is -1 before the start, 0 while valid, 1 after the end and 2 when either time
	// cannot be read. *daysLeft is set in all cases but the last.
	int toStart = 0, toEnd = 0;
	bool begun = false, ended = false;
	if (!daysUntil(X509_get0_notBefore(cert), &toStart, &begun) || !daysUntil(X509_get0_notAfter(cert), &toEnd, &ended))
		return 2;
	if (daysLeft != nullptr)
		*daysLeft = toEnd;
	// begun is still false in the very second of the start, as no time has passed yet; the second
	// test keeps that second from being reported as too early.
	if (!begun && ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert), time(nullptr)) > 0)
		return -1;
	return ended ? 1 : 0;
}

bool endDateDays(const char *endDate, int *daysLeft, bool *ended)
{
	// "YYYY-MM-DDTHH:MM:SSZ" as the store keeps it, to the digits that
	// ASN.1 times are written in.
	std::string digits;
	// "2031-05-06T07:08:09Z" becomes "20310506070809Z".
	for (const char *p = endDate; *p != '\0'; p++)
		if (*p != '-' && *p != ':' && *p != 'T')
			digits += *p;
	ASN1_TIME *t = ASN1_TIME_new();
	// The length is checked on the text as given, since one that came without its separators would
	// yield the same digits. The outputs are written only when every step succeeds.
	bool ok = t != nullptr && strlen(endDate) == 20 && ASN1_TIME_set_string_X509(t, digits.c_str()) == 1 &&
	          daysUntil(t, daysLeft, ended);
	ASN1_TIME_free(t);
	ERR_clear_error();
	return ok;
}
