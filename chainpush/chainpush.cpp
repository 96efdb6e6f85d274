/*
 * chainpush: hands the server certificate chain of one key-store identity
 * to the accelerator driver.
 *
 * The certificate is "Server-Cert" on the token named user@realm; NSS finds
 * it in the databases of the current directory, on the internal token or on
 * a PKCS #11 token that may ask for its password; those databases are read
 * only from a folder that no one but the caller and root can change. The certificate is printed
 * as a PEM block, its chain is listed server first and root last, and the
 * chain goes to the driver as one blob: the count, one length per
 * certificate, then the DER encodings back to back, all in host byte order.
 *
 * Nothing is released and NSS is not shut down: the process ends right
 * after the hand-off.
 */
#include "nssfolder.h"
#include "secutil.h"
#include "zelitem.h"

#include <procguard.h>
#include <textescape.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <base64.h>
#include <cert.h>
#include <nss.h>
#include <pk11pub.h>
#include <plstr.h>
#include <prinit.h>

#define CERT_LABEL ":Server-Cert"

/*
 * Password callback for -P: offers the password once. A retry means the
 * token refused it, and null ends the login instead of looping.
 */
static char *
ownPasswd(PK11SlotInfo *slot, PRBool retry, void *arg)
{
	(void)slot;
	if (!retry && arg != NULL)
		return PL_strdup((char *)arg);
	return NULL;
}

/* The -P copy is needed only until the certificate is found. */
static void
dropPassword(char **password)
{
	if (*password == NULL)
		return;
	explicit_bzero(*password, strlen(*password));
	free(*password);
	*password = NULL;
}

static char *
xmalloc(size_t size)
{
	char *p = (char *)malloc(size);
	if (p == NULL) {
		perror("malloc");
		exit(1);
	}
	return p;
}

/*
 * "user@realm:Server-Cert" and "user@realm", sized to the identity so that
 * no name is ever cut short.
 */
static void
makeNames(const char *user, const char *realm, char **nickname,
    char **tokenName)
{
	size_t size = strlen(user) + 1 + strlen(realm) + strlen(CERT_LABEL) + 1;

	*nickname = xmalloc(size);
	snprintf(*nickname, size, "%s@%s" CERT_LABEL, user, realm);
	*tokenName = xmalloc(size);
	snprintf(*tokenName, size, "%s@%s", user, realm);
}

/*
 * A chain entry that the database does not give back, or that carries no
 * nickname, is still listed: empty nickname, subject from its own DER.
 */
static void
listEntry(CERTCertDBHandle *handle, SECItem *der)
{
	CERTCertificate *c = CERT_FindCertByDERCert(handle, der);
	const char *nickname = c != NULL && c->nickname != NULL ? c->nickname : "";
	const char *subject = c != NULL ? c->subjectName : NULL;

	if (subject == NULL) {
		CERTCertificate *decoded = CERT_NewTempCertificate(handle, der,
		    NULL, PR_FALSE, PR_TRUE);
		if (decoded != NULL)
			subject = decoded->subjectName;
	}
	// Both come from the database: a nickname is a PKCS #12 friendly
	// name as pk12util found it, and neither may steer the terminal.
	printf("\"%s\" [%s]\n\n", escapeControls(nickname).c_str(),
	    escapeControls(subject != NULL ? subject : "").c_str());
}

int
main(int argc, char **argv)
{
	char *realm, *user, *password;
	char *nickname, *tokenName;

	// Before anything is opened or a password held: a closed standard
	// stream must not become a database or the device, and a crash must
	// not leave a password in a core file.
	if (procguard_stdfds() != 0 || procguard_nocore() != 0) {
		perror("procguard");
		exit(1);
	}

	zelGetIdentity(argc, argv, &realm, &user, &password);
	makeNames(user, realm, &nickname, &tokenName);

	// Before any NSS call: what the folder holds decides which libraries
	// NSS loads and which certificates it trusts.
	if (checkNssFolder() != 0) {
		dropPassword(&password);
		exit(1);
	}

	PK11_SetPasswordFunc(password != NULL ? ownPasswd : SECU_GetModulePassword);

	PR_Init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
	if (NSS_Initialize(".", "", "", "secmod.db", 0) != SECSuccess) {
		dropPassword(&password);
		fprintf(stderr, "NSS_Initialize error\n");
		exit(1);
	}
	CERTCertDBHandle *handle = CERT_GetDefaultCertDB();

	PK11SlotInfo *slot = PK11_FindSlotByName(tokenName);
	if (slot == NULL) {
		dropPassword(&password);
		fprintf(stderr, "Could not find: %s\n", escapeControls(nickname).c_str());
		exit(1);
	}

	CERTCertificate *cert;
	if (PK11_IsInternal(slot)) {
		cert = CERT_FindCertByNickname(handle, nickname);
		dropPassword(&password);
		if (cert == NULL) {
			printf("could not find certificate named \"%s\"", escapeControls(nickname).c_str());
			exit(1);
		}
	} else {
		cert = PK11_FindCertFromNickname(nickname, password);
		// The token is logged in, or the login failed: the password has
		// served either way.
		dropPassword(&password);
		if (cert == NULL) {
			fprintf(stderr, "Could not find: %s\n", escapeControls(nickname).c_str());
			exit(1);
		}
	}

	char *ascii = BTOA_DataToAscii(cert->derCert.data, cert->derCert.len);
	if (ascii == NULL) {
		fprintf(stderr, "BTOA_DataToAscii failed\n");
		exit(1);
	}
	printf("%s\n%s\n%s\n", "-----BEGIN CERTIFICATE-----", ascii,
	    "-----END CERTIFICATE-----");

	CERTCertificateList *chain = CERT_CertChainFromCert(cert,
	    certUsageSSLServer, PR_TRUE);
	if (chain == NULL) {
		fprintf(stderr, "Could not obtain chain for: %s\n", escapeControls(nickname).c_str());
		exit(1);
	}

	int32_t total = 0;
	for (int i = 0; i < chain->len; i++) {
		listEntry(handle, &chain->certs[i]);
		total += (int32_t)chain->certs[i].len;
	}

	int fd = zelOpenDevice();

	int32_t count = chain->len;
	int lenSize = 4 * (count + 1);
	int bufSize = total + lenSize;
	char *blob = xmalloc((size_t)bufSize);

	memcpy(blob, &count, 4);
	printf("chain len = %d\n", count);
	int offset = lenSize;
	for (int i = 0; i < count; i++) {
		uint32_t len = chain->certs[i].len;
		memcpy(blob + 4 + 4 * i, &len, 4);
		memcpy(blob + offset, chain->certs[i].data, len);
		offset += (int)len;
		printf(" i = %d len = %d \n", i, (int)len);
	}
	printf("lenSize=%d bufSize=%d\n\n", lenSize, bufSize);

	zelHandOff(fd, ZEL_ITEM_CERT_CHAIN, blob, bufSize);
	return 0;
}
