/*
 * heappeak: the most heap a program held at once, for bench/run.
 *
 *   HEAPPEAK_OUT=FILE LD_PRELOAD=.../libheappeak.so PROGRAM ARGS...
 *
 * Counts the usable size of every block from malloc and its kin, and at
 * exit (exit or _exit) writes the peak in bytes, one line, to FILE. The
 * blocks come from the C library's own allocator, so the program's
 * layout and speed barely change; mapped files are no heap and are not
 * counted.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static size_t now, peak;

static void *held(void *p)
{
	if (p) {
		now += malloc_usable_size(p);
		if (now > peak)
			peak = now;
	}
	return p;
}

static void released(void *p)
{
	if (p)
		now -= malloc_usable_size(p);
}

void *malloc(size_t n) { return held(__libc_malloc(n)); }
void *calloc(size_t n, size_t m) { return held(__libc_calloc(n, m)); }
void *memalign(size_t a, size_t n) { return held(__libc_memalign(a, n)); }
void *aligned_alloc(size_t a, size_t n) { return held(__libc_memalign(a, n)); }
void *valloc(size_t n) { return held(__libc_memalign((size_t)sysconf(_SC_PAGESIZE), n)); }

int posix_memalign(void **out, size_t a, size_t n)
{
	void *p = held(__libc_memalign(a, n));
	if (p == NULL)
		return 12; /* ENOMEM */
	*out = p;
	return 0;
}

void *realloc(void *p, size_t n)
{
	size_t before = p ? malloc_usable_size(p) : 0;
	void *q = __libc_realloc(p, n);
	if (q == NULL)
		return n == 0 ? NULL : q; /* a failed realloc keeps p */
	now -= before;
	return held(q);
}

void free(void *p)
{
	released(p);
	__libc_free(p);
}

static void report(void)
{
	const char *path = getenv("HEAPPEAK_OUT");
	if (path == NULL)
		return;
	char line[32];
	int n = snprintf(line, sizeof line, "%zu\n", peak);
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd >= 0) {
		if (write(fd, line, (size_t)n) != n) {
			/* nothing to say it with: bench/run finds no number */
		}
		close(fd);
	}
}

__attribute__((destructor)) static void atExit(void) { report(); }

void _exit(int status)
{
	report();
	syscall(SYS_exit_group, status);
	__builtin_unreachable();
}
