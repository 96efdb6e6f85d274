// The password of a user, asked for by name and checked as the library's
// login checks it: what every command that opens a user's keys begins with.
#include "commands.h"

#include <errno.h>
#include <string.h>

#include <openssl/crypto.h>

#include "kvstore.h"
#include "password.h"

std::string whosePrompt(const char *prompt, const char *name, const realmRow &r)
{
	std::string p = prompt;
	size_t colon = p.rfind(':');
	if (colon == std::string::npos)
		colon = p.size();
	return p.substr(0, colon) + " for " + quoted(name) + " in realm " + quoted(r.label) + p.substr(colon);
}

void unlockUser(const kvUser &u, const realmRow &r, const char *name, bool fromStdin, const char *what,
    const char *prompt)
{
	heldSecrets &s = held();
	if (readPasswordAs(s.password, fromStdin, what, whosePrompt(prompt, name, r).c_str(), nullptr) != 0)
		fail();
	int err = kvUserUnlock(&u, s.password, strlen(s.password), s.recordKey);
	OPENSSL_cleanse(s.password, sizeof s.password);
	if (err != 0)
		die("%s for %s in %s", err == EACCES ? "wrong password" : "cannot derive the record key",
		    quoted(name).c_str(), realmName(r).c_str());
}
