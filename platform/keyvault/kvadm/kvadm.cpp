// kvadm: builds and looks after a key store.
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <openssl/crypto.h>
#include <keyconv.h>
#include <procguard.h>

#include "args.h"
#include "commands.h"
#include "kvstore.h"

// Every block that OpenSSL frees in kvadm is wiped first. OpenSSL's PEM
// and DER decoders keep private keys in buffers of their own and free
// them without a wipe; from outside, only its allocator can reach them.
static void wipeAndFree(void *p, const char *, int)
{
	if (p == nullptr)
		return;
	// The whole block, slack included: a block that shrank in place
	// keeps old bytes past its size.
	explicit_bzero(p, malloc_usable_size(p));
	free(p);
}

static void *allocate(size_t n, const char *, int)
{
	return malloc(n);
}

// Never in place: a block that moves would leave its old copy behind.
static void *reallocate(void *p, size_t n, const char *file, int line)
{
	if (p == nullptr)
		return malloc(n);
	if (n == 0) {
		wipeAndFree(p, file, line);
		return nullptr;
	}
	void *q = malloc(n);
	if (q == nullptr)
		return nullptr;
	size_t old = malloc_usable_size(p);
	memcpy(q, p, old < n ? old : n);
	wipeAndFree(p, file, line);
	return q;
}

struct command {
	const char *name;
	int (*run)(const char *store, int argc, char **argv);
};

static const command commands[] = {
	{"init", cmdInit},
	{"realm-add", cmdRealmAdd},
	{"realm-default", cmdRealmDefault},
	{"user-add", cmdUserAdd},
	{"user-passwd", cmdUserPasswd},
	{"key-import", cmdKeyImport},
	{"key-add", cmdKeyAdd},
	{"list", cmdList},
	{"key-del", cmdKeyDel},
	{"user-del", cmdUserDel},
	{"realm-del", cmdRealmDel},
	{"verify", cmdVerify},
	{"expiring", cmdExpiring},
	{"export", cmdExport},
	{"relabel", cmdRelabel},
};

int main(int argc, char **argv)
{
	startKvadm();
	// Before anything is opened: a closed standard stream must not become
	// the store or a key file.
	if (procguard_stdfds() != 0)
		return 1;
	// Before any secret is touched: a crash must not write key material
	// or a password into a core file.
	if (procguard_nocore() != 0)
		die("cannot turn core files off: %s", strerror(errno));
	// Before OpenSSL allocates anything: it takes an allocator only then.
	if (CRYPTO_set_mem_functions(allocate, reallocate, wipeAndFree) != 1)
		die("cannot make OpenSSL wipe what it frees");
	// Before a key is read: its private parts go to the secure heap.
	keySecureHeap();
	// Journals and new stores get no bits for others, whatever the caller's mask.
	umask(077);
	const char *store = nullptr;
	int i = parseGlobalOptions(argc, argv, &store);
	if (i >= argc)
		usage(nullptr);
	for (const command &c : commands)
		if (strcmp(argv[i], c.name) == 0) {
			int status = c.run(store, argc - i, argv + i);
			// Output that cannot be written is a failure too, not a
			// silent loss.
			if (fflush(stdout) != 0 || ferror(stdout))
				die("cannot write to standard output: %s", strerror(errno));
			failLeave(status);
		}
	failSay("unknown command %s", argv[i]);
	usage(nullptr);
}
