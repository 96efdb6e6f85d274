/*
 * The load record: what zel-load last put into the accelerator for one
 * identity, and how its last attempt ended. One JSON document per
 * identity, STATE/loaded/USER@REALM.json, mode 0600, always replaced
 * whole (a temporary file in the same folder, written, synced, renamed,
 * the folder synced), so that a reader finds the old record or the new
 * one, never a part.
 */
#ifndef ZELSTATE_LOADRECORD_H
#define ZELSTATE_LOADRECORD_H

#include <stddef.h>

#include <string>

/* The sub-folder of the state folder that holds the records. */
#define ZEL_LOADED_SUBDIR "loaded"

/* The format member of every record; a change readers cannot follow
 * raises it. */
#define ZEL_LOAD_RECORD_FORMAT 1

/* What a record says of a certificate. */
struct loadCertFacts {
	std::string sha256;  /* lowercase hex of the DER's SHA-256 */
	std::string subject; /* RFC 2253 text */
	std::string issuer;
	std::string serial;  /* lowercase hex of the serial number, no separators */
	long long notBefore = 0; /* Unix seconds */
	long long notAfter = 0;
};

/* A real load that ended well. */
struct loadSuccess {
	long long time = 0;     /* Unix seconds when it ended */
	std::string target;     /* "/dev/zel", or the absolute spool folder */
	loadCertFacts certificate;
	std::string keyId;      /* hex; empty: the key carried none (null) */
	std::string rehearsal;  /* zelemu show's verdict line */
};

/*
 * The facts of the certificate DER (LEN bytes), or of the first
 * certificate of a PEM text. 0, or -1 with *why set.
 */
int loadCertFactsFromDer(const unsigned char *der, size_t len, loadCertFacts *f, std::string *why);
int loadCertFactsFromPem(const std::string &pem, loadCertFacts *f, std::string *why);

/*
 * Writes IDENTITY's record in the folder LOADEDFD (STATE/loaded, open):
 * last_success S and a last attempt that went well.
 */
int writeLoadSuccess(int loadedFd, const std::string &identity, const loadSuccess &s, std::string *why);

/*
 * Writes IDENTITY's record for an attempt that failed at TIME with LINE:
 * last_success stays what the record held (null when there was none, or
 * when it cannot be read).
 */
int writeLoadFailure(int loadedFd, const std::string &identity, long long time, const std::string &line,
    std::string *why);

/* The record's file name for IDENTITY: "USER@REALM.json". Empty when the
 * identity cannot name a file (empty, or with a '/'). */
std::string loadRecordName(const std::string &identity);

#endif
