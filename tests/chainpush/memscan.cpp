// Preloaded ahead of the ioctl test double: when the program hands its item
// over, searches the program's whole writable memory for the bytes given
// in hex by $MEMSCAN_HEX and writes "found" or "absent" to $MEMSCAN_OUT.
// The memory is read through /proc/self/mem, so that freed or poisoned
// memory is read as it is, without a fault and without a sanitizer report.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stropts.h>

namespace {

unsigned char needle[256];
size_t needleLen;

const size_t kChunk = 1 << 20;

bool decodeNeedle()
{
	const char *hex = getenv("MEMSCAN_HEX");
	if (hex == nullptr)
		return false;
	needleLen = 0;
	for (; hex[0] && hex[1] && needleLen < sizeof needle; hex += 2) {
		char byte[3] = {hex[0], hex[1], 0};
		needle[needleLen++] = (unsigned char)strtoul(byte, nullptr, 16);
	}
	return needleLen > 0;
}

bool contains(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i + needleLen <= n; i++) {
		size_t k = 0;
		while (k < needleLen && p[i + k] == needle[k])
			k++;
		if (k == needleLen)
			return true;
	}
	return false;
}

// Searches [start, end) through MEM, a chunk at a time into BUF; chunks
// overlap by the needle's length, so no match is split.
bool scanRange(int mem, unsigned char *buf, size_t bufSize, uintptr_t start, uintptr_t end)
{
	for (uintptr_t at = start; at < end; at += kChunk) {
		size_t want = end - at < bufSize ? end - at : bufSize;
		ssize_t got = pread(mem, buf, want, (off_t)at);
		if (got <= 0)
			return false;
		// The needle's own copy is not a leftover of the program's.
		uintptr_t own = (uintptr_t)needle;
		if (own >= at && own + needleLen <= at + (size_t)got)
			memset(buf + (own - at), 0, needleLen);
		if (contains(buf, (size_t)got))
			return true;
	}
	return false;
}

bool scan()
{
	int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
	FILE *maps = fopen("/proc/self/maps", "re");
	size_t bufSize = kChunk + sizeof needle;
	void *map = mmap(nullptr, bufSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mem < 0 || maps == nullptr || map == MAP_FAILED)
		return true; // cannot tell: say found, so that the test fails loudly
	unsigned char *buf = (unsigned char *)map;
	// Our own buffer holds copies of what it read: left out of the search.
	uintptr_t self = (uintptr_t)buf, selfEnd = self + bufSize;
	bool found = false;
	char line[512];
	while (!found && fgets(line, sizeof line, maps) != nullptr) {
		unsigned long start, end;
		char perms[8];
		if (sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3 || perms[0] != 'r' ||
		    perms[1] != 'w' || end - start > (1ul << 30))
			continue;
		if (end <= self || start >= selfEnd)
			found = scanRange(mem, buf, bufSize, start, end);
		else
			found = (start < self && scanRange(mem, buf, bufSize, start, self)) ||
			        (selfEnd < end && scanRange(mem, buf, bufSize, selfEnd, end));
	}
	munmap(map, bufSize);
	fclose(maps);
	close(mem);
	return found;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long req, ...)
{
	va_list ap;
	va_start(ap, req);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	const char *out = getenv("MEMSCAN_OUT");
	if (req == I_STR && out != nullptr && decodeNeedle()) {
		bool found = scan();
		int saved = errno;
		if (FILE *f = fopen(out, "we")) {
			fputs(found ? "found\n" : "absent\n", f);
			fclose(f);
		}
		errno = saved;
	}
	using IoctlFn = int (*)(int, unsigned long, ...);
	static IoctlFn next = (IoctlFn)dlsym(RTLD_NEXT, "ioctl");
	return next(fd, req, arg);
}
