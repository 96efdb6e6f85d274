// A tiny program that makes the real device calls, for running under
// zelemu. Each argument is one step, run in order; each hand-off prints one
// line on standard output ("hand 16: ok", "hand 17: Invalid argument").
//
//   open | openat | openat2 | open-ro | open-excl | open-dir   open /dev/zel
//   flags:FLAGS:MODE  openat with these flags and mode (numbers as in C)
//   how:SIZE:FLAGS:MODE:RESOLVE:TRAIL  openat2 with an open_how of SIZE
//                  bytes, the byte after its three fields set to TRAIL
//                  (EMUTARGET_DEV names another path for these: the
//                  kernel's own answers, to compare with)
//   dup            the current descriptor becomes a dup of it
//   pipe           the current descriptor becomes a pipe's read end
//   hand:T:FILE    I_STR with command T and FILE's bytes
//   len:T:FILE:N   the same with ic_len N
//   wide:T:FILE    the same with high bits set in the 64-bit request word,
//                  which the kernel drops: it is still I_STR
//   badptr:T:N     ic_dp points at an unmapped page
//   badrec         the record itself is at an unmapped page
//   edge:T:FILE    the payload ends exactly where the mapping ends
//   cross:T:FILE   the payload's last byte lies in an unmapped page
//   threads:T:FILE two threads open the device and hand FILE over at once
//   spawn          fork; the child execs this program with the remaining
//                  steps, the parent waits and prints "child: N"
//   stat           stat("/dev/zel"): "stat: char 1,3" or the error
//   rmdir:PATH     removes an (empty) folder
//   fds:PATH       writes where descriptors 0, 1 and 2 lead, one a line
//                  ("closed" for one that is not open), to the file PATH
//   fill           fills the descriptor table (limit 64) with /dev/null
//   print:TEXT, exit:N, kill:SIG, sleep:MS
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stropts.h>

#include <algorithm>
#include <vector>

namespace {

int cur = -1;

struct Bytes {
	char *p = nullptr;
	size_t n = 0;
};

Bytes slurp(const char *path)
{
	Bytes b;
	FILE *f = fopen(path, "rb");
	if (f == nullptr) {
		fprintf(stderr, "emutarget: %s: %s\n", path, strerror(errno));
		exit(2);
	}
	fseek(f, 0, SEEK_END);
	b.n = size_t(ftell(f));
	fseek(f, 0, SEEK_SET);
	b.p = static_cast<char *>(malloc(b.n ? b.n : 1));
	if (fread(b.p, 1, b.n, f) != b.n)
		exit(2);
	fclose(f);
	return b;
}

// "T:REST": the command before the first colon.
int field(const char *s, const char **rest)
{
	char *end;
	long v = strtol(s, &end, 10);
	*rest = *end == ':' ? end + 1 : end;
	return int(v);
}

void hand(int fd, int cmd, char *p, int len, unsigned long request = I_STR)
{
	strioctl rec = {cmd, -1, len, p};
	int r = int(syscall(SYS_ioctl, fd, request, &rec));
	if (r < 0)
		printf("hand %d: %s\n", cmd, strerror(errno));
	else
		printf("hand %d: ok\n", cmd);
	fflush(stdout);
}

// Two pages, the second unmapped: returns the first page's start.
char *pageBeforeHole()
{
	long pg = sysconf(_SC_PAGESIZE);
	char *m = static_cast<char *>(mmap(nullptr, 2 * pg, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	munmap(m + pg, pg);
	return m;
}

const char *devicePath()
{
	const char *dev = getenv("EMUTARGET_DEV");
	return dev ? dev : "/dev/zel";
}

void report(const char *how, int fd)
{
	if (fd < 0) {
		printf("%s: %s\n", how, strerror(errno));
	} else {
		int fl = fcntl(fd, F_GETFL);
		int fdfl = fcntl(fd, F_GETFD);
		printf("%s: ok%s%s\n", how, (fl & O_ACCMODE) == O_RDONLY ? " rdonly" : "",
		    fdfl & FD_CLOEXEC ? " cloexec" : "");
		cur = fd;
	}
	fflush(stdout);
}

// "A:B:C...": the numbers, as strtoull reads them (0x.., 0..., decimal).
void numbers(const char *s, unsigned long long *v, int n)
{
	for (int i = 0; i < n; i++) {
		char *end;
		v[i] = strtoull(s, &end, 0);
		s = *end == ':' ? end + 1 : end;
	}
}

void flagsStep(const char *args)
{
	unsigned long long v[2];
	numbers(args, v, 2);
	report("flags", int(syscall(SYS_openat, AT_FDCWD, devicePath(), (long)v[0], (long)v[1])));
}

void howStep(const char *args)
{
	unsigned long long v[5];
	numbers(args, v, 5);
	size_t size = size_t(v[0]);
	std::vector<unsigned char> buf(std::max<size_t>(size, sizeof(open_how) + 1), 0);
	open_how oh = {v[1], v[2], v[3]};
	memcpy(buf.data(), &oh, sizeof oh);
	buf[sizeof oh] = (unsigned char)v[4];
	report("how", int(syscall(SYS_openat2, AT_FDCWD, devicePath(), buf.data(), size)));
}

void openStep(const char *how)
{
	const char *dev = "/dev/zel";
	int fd;
	if (strcmp(how, "open") == 0)
		fd = int(syscall(SYS_open, dev, O_RDWR));
	else if (strcmp(how, "openat") == 0)
		fd = openat(AT_FDCWD, dev, O_RDWR | O_CLOEXEC);
	else if (strcmp(how, "openat2") == 0) {
		open_how oh = {};
		oh.flags = O_RDWR;
		fd = int(syscall(SYS_openat2, AT_FDCWD, dev, &oh, sizeof oh));
	} else if (strcmp(how, "open-ro") == 0)
		fd = open(dev, O_RDONLY);
	else if (strcmp(how, "open-excl") == 0)
		fd = open(dev, O_RDWR | O_CREAT | O_EXCL, 0600);
	else
		fd = open(dev, O_RDONLY | O_DIRECTORY);
	report(how, fd);
}

struct ThreadArg {
	int cmd;
	Bytes b;
};

void *threadMain(void *p)
{
	ThreadArg *a = static_cast<ThreadArg *>(p);
	int fd = open("/dev/zel", O_RDWR);
	hand(fd, a->cmd, a->b.p, int(a->b.n));
	return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
	// A spawned child goes on with the descriptor it inherited.
	if (const char *fd = getenv("EMUTARGET_FD"))
		cur = atoi(fd);
	for (int i = 1; i < argc; i++) {
		const char *s = argv[i];
		const char *rest;
		if (strncmp(s, "open", 4) == 0) {
			openStep(s);
		} else if (strncmp(s, "flags:", 6) == 0) {
			flagsStep(s + 6);
		} else if (strncmp(s, "how:", 4) == 0) {
			howStep(s + 4);
		} else if (strcmp(s, "dup") == 0) {
			cur = dup(cur);
		} else if (strcmp(s, "pipe") == 0) {
			int p[2];
			if (pipe(p) == 0)
				cur = p[0];
		} else if (strncmp(s, "hand:", 5) == 0) {
			int cmd = field(s + 5, &rest);
			Bytes b = slurp(rest);
			hand(cur, cmd, b.p, int(b.n));
			free(b.p);
		} else if (strncmp(s, "wide:", 5) == 0) {
			int cmd = field(s + 5, &rest);
			Bytes b = slurp(rest);
			hand(cur, cmd, b.p, int(b.n), 0xabcd00000000ul | I_STR);
			free(b.p);
		} else if (strncmp(s, "len:", 4) == 0) {
			int cmd = field(s + 4, &rest);
			char path[4096];
			snprintf(path, sizeof path, "%s", rest);
			char *colon = strrchr(path, ':');
			int len = atoi(colon + 1);
			*colon = '\0';
			Bytes b = slurp(path);
			hand(cur, cmd, b.p, len);
			free(b.p);
		} else if (strncmp(s, "badptr:", 7) == 0) {
			int cmd = field(s + 7, &rest);
			long pg = sysconf(_SC_PAGESIZE);
			hand(cur, cmd, pageBeforeHole() + pg, atoi(rest));
		} else if (strcmp(s, "badrec") == 0) {
			long pg = sysconf(_SC_PAGESIZE);
			int r = ioctl(cur, I_STR, pageBeforeHole() + pg);
			printf("badrec: %s\n", r < 0 ? strerror(errno) : "ok");
		} else if (strncmp(s, "edge:", 5) == 0 || strncmp(s, "cross:", 6) == 0) {
			bool cross = s[0] == 'c';
			int cmd = field(s + (cross ? 6 : 5), &rest);
			Bytes b = slurp(rest);
			long pg = sysconf(_SC_PAGESIZE);
			// Enough pages that the payload also straddles a mapped boundary.
			size_t pages = b.n / size_t(pg) + 2;
			char *m = static_cast<char *>(mmap(nullptr, (pages + 1) * pg, PROT_READ | PROT_WRITE,
			    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
			munmap(m + pages * pg, pg);
			char *end = m + pages * pg + (cross ? 1 : 0);
			memcpy(end - b.n, b.p, cross ? b.n - 1 : b.n);
			hand(cur, cmd, end - b.n, int(b.n));
			munmap(m, pages * pg);
			free(b.p);
		} else if (strncmp(s, "threads:", 8) == 0) {
			ThreadArg a;
			a.cmd = field(s + 8, &rest);
			a.b = slurp(rest);
			pthread_t t[2];
			for (pthread_t &th : t)
				pthread_create(&th, nullptr, threadMain, &a);
			for (pthread_t &th : t)
				pthread_join(th, nullptr);
			free(a.b.p);
		} else if (strcmp(s, "spawn") == 0) {
			fflush(stdout);
			char fd[16];
			snprintf(fd, sizeof fd, "%d", cur);
			setenv("EMUTARGET_FD", fd, 1);
			pid_t pid = fork();
			if (pid == 0) {
				argv[i] = argv[0];
				execv("/proc/self/exe", argv + i);
				_exit(127);
			}
			int ws = 0;
			waitpid(pid, &ws, 0);
			printf("child: %d\n", WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
			return 0;
		} else if (strcmp(s, "stat") == 0) {
			struct stat st;
			if (stat("/dev/zel", &st) != 0)
				printf("stat: %s\n", strerror(errno));
			else
				printf("stat: %s %u,%u\n", S_ISCHR(st.st_mode) ? "char" : "other",
				    major(st.st_rdev), minor(st.st_rdev));
			fflush(stdout);
		} else if (strcmp(s, "fill") == 0) {
			rlimit rl = {64, 64};
			setrlimit(RLIMIT_NOFILE, &rl);
			while (open("/dev/null", O_RDONLY) >= 0) {
			}
		} else if (strncmp(s, "fds:", 4) == 0) {
			FILE *f = fopen(s + 4, "w");
			for (int fd = 0; f && fd <= 2; fd++) {
				char link[64], target[256];
				snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
				ssize_t n = readlink(link, target, sizeof target - 1);
				fprintf(f, "%.*s\n", n < 0 ? 6 : int(n), n < 0 ? "closed" : target);
			}
			if (f)
				fclose(f);
		} else if (strncmp(s, "rmdir:", 6) == 0) {
			if (rmdir(s + 6) != 0)
				printf("rmdir: %s\n", strerror(errno));
		} else if (strncmp(s, "print:", 6) == 0) {
			printf("%s\n", s + 6);
			fflush(stdout);
		} else if (strncmp(s, "exit:", 5) == 0) {
			exit(atoi(s + 5));
		} else if (strncmp(s, "kill:", 5) == 0) {
			signal(atoi(s + 5), SIG_DFL);
			raise(atoi(s + 5));
		} else if (strncmp(s, "sleep:", 6) == 0) {
			timespec ts = {atoi(s + 6) / 1000, (atoi(s + 6) % 1000) * 1000000L};
			nanosleep(&ts, nullptr);
		} else {
			fprintf(stderr, "emutarget: unknown step %s\n", s);
			return 2;
		}
	}
	return 0;
}
