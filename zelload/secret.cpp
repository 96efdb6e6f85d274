#include "secret.h"

#include <string.h>

#include <passwordfile.h>

int readSecretFile(const char *path, zlSecret *s, std::string *why)
{
	wipeSecret(s);
	if (readPasswordFile(path, PASSWORDFILE_PRIVATE | PASSWORDFILE_NO_CR, s->text, sizeof s->text, why) != 0)
		return -1;
	s->set = true;
	return 0;
}

void wipeSecret(zlSecret *s)
{
	explicit_bzero(s->text, sizeof s->text);
	s->set = false;
}
