/*
 * The identity's token, through NSS: in a child process of its own (so
 * that each session starts NSS on its own folder and SoftHSM2
 * configuration, and nothing of NSS stays in zel-renew), one login, then
 * what the job asks for.
 */
#ifndef ZELRENEW_TOKEN_H
#define ZELRENEW_TOKEN_H

#include <string>
#include <vector>

struct rnTokenJob {
	std::string nssDir;   /* NSS opens the databases of this folder */
	std::string hsmConf;  /* SOFTHSM2_CONF for the session; empty: ours */
	std::string identity; /* the token's name */
	const char *password; /* null: the token has none */
	bool change;          /* false: find the Server-Cert objects only */
	std::string newCert;  /* DER: the one Server-Cert the token holds after a change */
	std::vector<std::string> caCerts; /* DER: put into the databases when missing */
};

enum {
	RN_TOKEN_OK = 0,
	RN_TOKEN_BAD_PASSWORD, /* the login was refused: nothing was changed */
	RN_TOKEN_NEEDS_PASSWORD,
	RN_TOKEN_FAILED, /* *why says what */
};

struct rnTokenResult {
	int count = 0;        /* Server-Cert objects found before any change */
	std::string firstCert; /* DER of the one the loader would find; empty: none */
	std::string why;
};

/* Runs JOB; one of the codes above. A change is checked: afterwards the
 * token holds exactly one Server-Cert, the new one. */
int runTokenJob(const rnTokenJob &job, rnTokenResult *res);

#endif
