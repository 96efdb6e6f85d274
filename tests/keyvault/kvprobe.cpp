// A test double preloaded into kvadm (LD_PRELOAD) that writes into the
// file $KVPROBE_LOG what a test cannot see from outside:
//   "close P"   for each sqlite3_close() or sqlite3_close_v2() of handle P;
//   "FN on closed P"  for a call of FN on a handle already closed;
//   "secret N"  at exit, for each secret of $KVPROBE_SECRETS (hex strings,
//               separated by commas, N counting from 0) whose bytes are
//               still anywhere in the process's writable memory, freed
//               heap and old stack frames included.
// The secrets are held XOR-masked, so the probe's own copy is never a hit.
// For tests only.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

const unsigned char kMask = 0xa5;
const int kMaxSecrets = 16;
const size_t kMaxSecretLen = 4096;

unsigned char masked[kMaxSecrets][kMaxSecretLen];
size_t maskedLen[kMaxSecrets];
int nSecrets;

void logLine(const char *line)
{
	const char *path = getenv("KVPROBE_LOG");
	if (path == nullptr)
		return;
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	if (write(fd, line, strlen(line)) < 0) {
		// the test sees the line missing
	}
	close(fd);
}

int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

__attribute__((constructor)) void readSecrets()
{
	const char *s = getenv("KVPROBE_SECRETS");
	if (s == nullptr)
		return;
	while (*s != '\0' && nSecrets < kMaxSecrets) {
		size_t n = 0;
		while (s[0] != '\0' && s[0] != ',' && s[1] != '\0' && n < kMaxSecretLen) {
			int hi = hexValue(s[0]), lo = hexValue(s[1]);
			if (hi < 0 || lo < 0)
				break;
			masked[nSecrets][n++] = (unsigned char)((hi << 4 | lo) ^ kMask);
			s += 2;
		}
		maskedLen[nSecrets++] = n;
		while (*s != '\0' && *s != ',')
			s++;
		if (*s == ',')
			s++;
	}
}

bool holds(const unsigned char *p, size_t n, int k)
{
	size_t len = maskedLen[k];
	if (len == 0 || n < len)
		return false;
	// One byte unmasked at a time is no hit on its own.
	int first = masked[k][0] ^ kMask;
	for (const unsigned char *at = p, *end = p + n - len + 1;
	     (at = static_cast<const unsigned char *>(memchr(at, first, (size_t)(end - at)))) != nullptr; at++) {
		size_t j = 1;
		while (j < len && (unsigned char)(at[j] ^ kMask) == masked[k][j])
			j++;
		if (j == len)
			return true;
	}
	return false;
}

// Runs last: after main has returned or exit() was called, once every
// atexit handler and the program's static destructors are done.
__attribute__((destructor)) void scanMemory()
{
	if (nSecrets == 0)
		return;
	const size_t chunk = 1 << 20, overlap = kMaxSecretLen;
	unsigned char *buf = static_cast<unsigned char *>(
	    mmap(nullptr, chunk + overlap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	FILE *maps = fopen("/proc/self/maps", "r");
	if (buf == MAP_FAILED || maps == nullptr)
		return;
	bool found[kMaxSecrets] = {};
	char line[512];
	while (fgets(line, sizeof line, maps) != nullptr) {
		unsigned long lo, hi;
		char perms[5];
		if (sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
			continue;
		// Our scratch buffer, and the sanitizers' terabyte-sized shadow,
		// which holds no program data.
		if (lo == (unsigned long)buf || hi - lo >= (1ul << 40))
			continue;
		for (unsigned long at = lo; at < hi; at += chunk) {
			size_t want = hi - at < chunk + overlap ? hi - at : chunk + overlap;
			struct iovec local = {buf, want}, remote = {(void *)at, want};
			ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
			if (got <= 0)
				continue;
			for (int k = 0; k < nSecrets; k++)
				found[k] = found[k] || holds(buf, (size_t)got, k);
		}
	}
	fclose(maps);
	explicit_bzero(buf, chunk + overlap);
	munmap(buf, chunk + overlap);
	for (int k = 0; k < nSecrets; k++)
		if (found[k]) {
			char msg[32];
			snprintf(msg, sizeof msg, "secret %d\n", k);
			logLine(msg);
		}
}

// Handles closed and not opened again: a call on one is a use after free.
sqlite3 *closedHandles[64];
int nClosed;

bool wasClosed(sqlite3 *db)
{
	for (int i = 0; i < nClosed; i++)
		if (closedHandles[i] == db)
			return true;
	return false;
}

void noteClose(sqlite3 *db)
{
	if (db == nullptr)
		return;
	char msg[64];
	snprintf(msg, sizeof msg, "close %p\n", (void *)db);
	logLine(msg);
	if (!wasClosed(db) && nClosed < 64)
		closedHandles[nClosed++] = db;
}

void noteUse(sqlite3 *db, const char *fn)
{
	if (db == nullptr || !wasClosed(db))
		return;
	char msg[96];
	snprintf(msg, sizeof msg, "%s on closed %p\n", fn, (void *)db);
	logLine(msg);
}

template <typename Fn> Fn next(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int sqlite3_open_v2(const char *path, sqlite3 **dbp, int flags, const char *vfs)
{
	static auto real = next<int (*)(const char *, sqlite3 **, int, const char *)>("sqlite3_open_v2");
	int rc = real(path, dbp, flags, vfs);
	for (int i = 0; i < nClosed; i++)
		if (closedHandles[i] == *dbp)
			closedHandles[i] = nullptr;
	return rc;
}

extern "C" int sqlite3_close(sqlite3 *db)
{
	static auto real = next<int (*)(sqlite3 *)>("sqlite3_close");
	noteUse(db, "sqlite3_close");
	noteClose(db);
	return real(db);
}

extern "C" int sqlite3_close_v2(sqlite3 *db)
{
	static auto real = next<int (*)(sqlite3 *)>("sqlite3_close_v2");
	noteUse(db, "sqlite3_close_v2");
	noteClose(db);
	return real(db);
}

extern "C" int sqlite3_get_autocommit(sqlite3 *db)
{
	static auto real = next<int (*)(sqlite3 *)>("sqlite3_get_autocommit");
	noteUse(db, "sqlite3_get_autocommit");
	return real(db);
}

extern "C" int sqlite3_exec(sqlite3 *db, const char *sql, int (*cb)(void *, int, char **, char **), void *arg,
    char **err)
{
	static auto real = next<int (*)(sqlite3 *, const char *, int (*)(void *, int, char **, char **), void *,
	    char **)>("sqlite3_exec");
	noteUse(db, "sqlite3_exec");
	return real(db, sql, cb, arg, err);
}

extern "C" const char *sqlite3_errmsg(sqlite3 *db)
{
	static auto real = next<const char *(*)(sqlite3 *)>("sqlite3_errmsg");
	noteUse(db, "sqlite3_errmsg");
	return real(db);
}

extern "C" int sqlite3_prepare_v2(sqlite3 *db, const char *sql, int n, sqlite3_stmt **st, const char **tail)
{
	static auto real = next<int (*)(sqlite3 *, const char *, int, sqlite3_stmt **, const char **)>("sqlite3_prepare_v2");
	noteUse(db, "sqlite3_prepare_v2");
	return real(db, sql, n, st, tail);
}
