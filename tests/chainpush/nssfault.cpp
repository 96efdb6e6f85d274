// Test-only, loaded with LD_PRELOAD into chainpush: makes NSS calls fail
// that a real database never fails on demand.
//   NSSFAULT=btoa             BTOA_DataToAscii returns null
//   NSSFAULT=nochain          CERT_CertChainFromCert builds no chain
//   NSSFAULT=lost DER=FILE    CERT_FindCertByDERCert finds nothing for the
//                             encoding in FILE
//   NSSFAULT=nonick DER=FILE  ... finds that certificate without a nickname
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cert.h>

#include <string>

namespace {

const char *fault()
{
	const char *f = getenv("NSSFAULT");
	return f != nullptr ? f : "";
}

bool isTarget(const SECItem *der)
{
	const char *path = getenv("NSSFAULT_DER");
	if (path == nullptr)
		return false;
	FILE *f = fopen(path, "rb");
	if (f == nullptr)
		return false;
	std::string want;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		want.append(buf, n);
	fclose(f);
	return der->len == want.size() && memcmp(der->data, want.data(), want.size()) == 0;
}

} // namespace

extern "C" {

char *BTOA_DataToAscii(const unsigned char *data, unsigned int len)
{
	if (strcmp(fault(), "btoa") == 0)
		return nullptr;
	using Fn = char *(*)(const unsigned char *, unsigned int);
	static Fn real = (Fn)dlsym(RTLD_NEXT, "BTOA_DataToAscii");
	return real(data, len);
}

CERTCertificateList *CERT_CertChainFromCert(CERTCertificate *cert, SECCertUsage usage,
    PRBool withRoot)
{
	if (strcmp(fault(), "nochain") == 0)
		return nullptr;
	using Fn = CERTCertificateList *(*)(CERTCertificate *, SECCertUsage, PRBool);
	static Fn real = (Fn)dlsym(RTLD_NEXT, "CERT_CertChainFromCert");
	return real(cert, usage, withRoot);
}

CERTCertificate *CERT_FindCertByDERCert(CERTCertDBHandle *handle, SECItem *der)
{
	using Fn = CERTCertificate *(*)(CERTCertDBHandle *, SECItem *);
	static Fn real = (Fn)dlsym(RTLD_NEXT, "CERT_FindCertByDERCert");
	if (!isTarget(der))
		return real(handle, der);
	if (strcmp(fault(), "lost") == 0)
		return nullptr;
	CERTCertificate *c = real(handle, der);
	if (c == nullptr || strcmp(fault(), "nonick") != 0)
		return c;
	// A copy that the program only reads; it is never released.
	CERTCertificate *copy = (CERTCertificate *)malloc(sizeof *copy);
	*copy = *c;
	copy->nickname = nullptr;
	return copy;
}

} // extern "C"
