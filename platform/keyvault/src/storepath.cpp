#include "storepath.h"

#include <stdlib.h>
#include <string.h>

#include <keyvault.h>

#include "store.h"

const char *kvStorePath(const char *given)
{
	if (given != nullptr)
		return given;
	const char *env = getenv("KEYVAULT_STORE");
	if (env != nullptr && *env != '\0')
		return env;
	return KEYVAULT_DEFAULT_STORE;
}

void kvSplitStorePath(const char *path, std::string *dir, std::string *base)
{
	const char *slash = strrchr(path, '/');
	if (slash == nullptr) {
		*dir = ".";
		*base = path;
	} else {
		*dir = slash == path ? std::string("/") : std::string(path, (size_t)(slash - path));
		*base = slash + 1;
	}
}
