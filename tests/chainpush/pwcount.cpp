// Test-only, loaded with LD_PRELOAD into chainpush: stands between NSS and
// the password callback that chainpush installs, and appends to the file
// PWCOUNT_FILE one line per call: "offered N" with the length of the
// password the callback gave the token, or "none" when it gave up.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pk11pub.h>

namespace {

PK11PasswordFunc installed;

char *counting(PK11SlotInfo *slot, PRBool retry, void *arg)
{
	char *pw = installed(slot, retry, arg);
	const char *path = getenv("PWCOUNT_FILE");
	FILE *f = path != nullptr ? fopen(path, "a") : nullptr;
	if (f != nullptr) {
		if (pw != nullptr)
			fprintf(f, "offered %zu\n", strlen(pw));
		else
			fprintf(f, "none\n");
		fclose(f);
	}
	return pw;
}

} // namespace

extern "C" void PK11_SetPasswordFunc(PK11PasswordFunc func)
{
	using Fn = void (*)(PK11PasswordFunc);
	static Fn real = (Fn)dlsym(RTLD_NEXT, "PK11_SetPasswordFunc");
	installed = func;
	real(func != nullptr ? counting : nullptr);
}
