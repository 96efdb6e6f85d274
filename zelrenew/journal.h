/*
 * The renewal journal of one identity, and the recovery that every run of
 * zel-renew and zel-load for that identity starts with.
 *
 * In the state folder (zelstate/statedir.h):
 *   journal/ID.lock     held (flock) by the zel-renew that renews ID; it
 *                       holds that process's id
 *   journal/ID.new/     a journal being written: nothing has changed yet
 *   journal/ID/         the intent record (intent.json) and, taken before
 *                       the renewal's first login, the files that undo it:
 *                       nss/ (the NSS databases), token/ (a file-backed
 *                       token's own folder), store/ (the key store, whose
 *                       records are sealed)
 *   work/ID/            the rehearsal's copies, changed: nss/, tokens/T/
 *                       (the token), store/ (the store), softhsm2.conf
 * journal/ID without intent.json is a journal whose renewal ended, left
 * for removal. No file of either folder holds a private key in the clear.
 *
 * journal.cpp writes and reads the record; recovery.cpp holds the lock
 * and does the recovery.
 */
#ifndef ZELRENEW_JOURNAL_H
#define ZELRENEW_JOURNAL_H

#include <string>
#include <vector>

/* Steps, in order: what has been done. */
#define RN_STEP_BEGUN "begun"         /* undo files taken; nothing changed */
#define RN_STEP_REHEARSED "rehearsed" /* the new pair passed on the copies */
#define RN_STEP_TOKEN "token"         /* the real token holds the new certificate */
#define RN_STEP_STORE "store"         /* the real store holds the new key too */
#define RN_STEP_UNDOING "undoing"     /* going back to the old pair */

struct rnJournal {
	std::string identity;
	std::string lineage;
	std::string step;
	std::string nssDir;   /* absolute */
	std::string tokenDir; /* the token's own folder; empty: not file-backed */
	std::string store;    /* absolute */
	std::string oldCert;  /* DER; empty: none was found */
	std::string newCert;  /* DER */
};

/* The NSS database files of a folder, with their journals. */
std::vector<std::string> nssFileNames();

/* The store file STORE's own name and its journals. */
std::vector<std::string> storeFileNames(const std::string &store);

/* An identity that can name a file: no "/", no leading ".", no control. */
bool identityIsFileName(const std::string &identity);

/* The intent record as text, and back. */
std::string journalText(const rnJournal &j);
int parseJournal(const std::string &text, rnJournal *j, std::string *why);

/* Writes journal/ID/intent.json (or the folder FD's) atomically. */
int writeIntent(int journalIdFd, const rnJournal &j, std::string *why);

/*
 * Takes journal/ID.lock of the state folder STATEFD, waiting while another
 * renewal holds it, and writes our process id into it. The descriptor
 * (close-on-exec, so that no program we run holds it), or -1 with *why.
 */
int takeRenewalLock(int statefd, const std::string &identity, std::string *why);

/*
 * Finishes or undoes the renewal of IDENTITY that a journal in STATEFD
 * shows was cut short, holding its lock meanwhile (the lock of the
 * zel-renew that is our parent is left alone: that renewal is running us).
 * 0 with *line empty: nothing to do; 0 with *line set: what was done, one
 * line; -1 with *line set: what failed and what is left.
 */
int recoverRenewal(int statefd, const std::string &identity, std::string *line);

/*
 * The same for a caller that holds the lock: the journal's renewal is
 * undone whatever its step (UNDO), or recovered as above.
 */
int recoverLocked(int statefd, const std::string &identity, bool undo, std::string *line);

/*
 * What zel-load calls first: opens the state folder STATEDIR (null: the
 * default), recovers IDENTITY's renewal, and says its line through
 * lib/fail ("PROGRAM: LINE" on standard error). A failure ends the run
 * there, with status 1, after the program's registered wipes.
 */
void recoverRenewalOrDie(const char *stateDir, const std::string &identity);

#endif
