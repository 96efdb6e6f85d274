#include "notify.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <procguard.h>
#include <zeldev.h>

#include <vector>

#include "device.h"
#include "diag.h"
#include "filter.h"
#include "record.h"
#include "remote.h"

namespace {

void respond(zelEmu *e, uint64_t id, int64_t val, int err, uint32_t flags)
{
	std::vector<unsigned char> buf(e->respSize, 0);
	seccomp_notif_resp *r = reinterpret_cast<seccomp_notif_resp *>(buf.data());
	r->id = id;
	r->val = err ? 0 : val;
	r->error = err ? -err : 0;
	r->flags = flags;
	/* ENOENT: the target went away, or a signal ended its call. */
	while (ioctl(e->listener, SECCOMP_IOCTL_NOTIF_SEND, r) != 0 && errno == EINTR) {
	}
}

/* The device file, made at the first open of the device: empty and
 * sealed, so a target that writes to its descriptor changes nothing of
 * ours. 0, or the errno. */
int makeDeviceFile(zelEmu *e)
{
	int fd = memfd_create("zel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	if (fd < 0)
		return errno;
	fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
	int err = fileIdOfFd(fd, &e->device);
	if (err) {
		close(fd);
		return err;
	}
	e->devfd = fd;
	return 0;
}

void letThrough(zelEmu *e, uint64_t id)
{
	respond(e, id, 0, 0, SECCOMP_USER_NOTIF_FLAG_CONTINUE);
}

bool stillWaiting(zelEmu *e, uint64_t id)
{
	return ioctl(e->listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

/* An open's flags and the rest of its arguments, as the target passed
 * them; for openat2 its open_how bytes as well. */
struct OpenArgs {
	uint64_t flags, mode, resolve;
	unsigned char how[4096]; /* openat2's open_how, howSize bytes of it read */
	uint64_t howSize;
	int readErr; /* the open_how could not be read: EFAULT */
};

void readOpenArgs(const seccomp_notif *req, zelSyscall kind, OpenArgs *a)
{
	const seccomp_data &d = req->data;
	a->resolve = 0;
	a->readErr = 0;
	a->howSize = 0;
	if (kind != ZEL_SYS_OPENAT2) {
		a->flags = uint32_t(d.args[kind == ZEL_SYS_OPEN ? 1 : 2]);
		a->mode = uint32_t(d.args[kind == ZEL_SYS_OPEN ? 2 : 3]);
		return;
	}
	a->howSize = d.args[3];
	a->flags = a->mode = 0;
	/* The kernel judges the size before it reads a byte: so do we. */
	if (a->howSize < sizeof(open_how) || a->howSize > sizeof a->how)
		return;
	if (remoteRead(req->pid, targetAddress(d.arch, d.args[2]), a->how, size_t(a->howSize)) != 0) {
		a->readErr = EFAULT;
		return;
	}
	open_how oh;
	memcpy(&oh, a->how, sizeof oh);
	a->flags = oh.flags;
	a->mode = oh.mode;
	a->resolve = oh.resolve;
}

/*
 * What the kernel answers these arguments for a character device node in
 * /dev: we ask it, opening /dev/null here with the same flags, mode and
 * open_how. That changes nothing, whatever the flags: /dev/null exists, so
 * O_CREAT creates nothing, and it cannot be truncated. 0 when it opens,
 * else the kernel's errno; -1 when this host has no /dev/null to ask.
 */
int kernelAnswer(zelSyscall kind, OpenArgs *a)
{
	if (a->readErr)
		return a->readErr;
	const long pageSize = sysconf(_SC_PAGESIZE);
	int fd;
	if (kind != ZEL_SYS_OPENAT2)
		fd = openat(AT_FDCWD, "/dev/null", int(a->flags) | O_CLOEXEC, mode_t(a->mode));
	else if (a->howSize > uint64_t(pageSize) || a->howSize > sizeof a->how)
		return E2BIG; /* refused before it is read */
	else
		fd = int(syscall(SYS_openat2, AT_FDCWD, "/dev/null", a->how, size_t(a->howSize)));
	if (fd >= 0) {
		close(fd);
		return 0;
	}
	return errno == ENOENT ? -1 : errno;
}

/* Without /dev/null: the answers for a device node that flags alone give. */
int fallbackAnswer(uint64_t flags)
{
	if (flags & O_DIRECTORY) /* O_TMPFILE included */
		return ENOTDIR;
	if ((flags & O_CREAT) && (flags & O_EXCL))
		return EEXIST;
	return 0;
}

void answerOpen(zelEmu *e, const seccomp_notif *req, zelSyscall kind)
{
	const seccomp_data &d = req->data;
	uint64_t pathArg = kind == ZEL_SYS_OPEN ? d.args[0] : d.args[1];
	static const char device[] = ZEL_DEVICE; /* with its NUL: 9 bytes */
	char path[sizeof device];
	size_t n = remoteReadSome(req->pid, targetAddress(d.arch, pathArg), path, sizeof path);
	if (n != sizeof path || memcmp(path, device, sizeof path) != 0) {
		letThrough(e, req->id); /* not ours, or a bad path the kernel reports */
		return;
	}
	static OpenArgs args; /* one thread; the page is too big for the stack */
	readOpenArgs(req, kind, &args);
	uint64_t flags = args.flags;
	/* O_PATH asks for the node, not the driver; RESOLVE_IN_ROOT reads the
	 * path below the starting folder, where it is not the device: both are
	 * left to the kernel. */
	if (!args.readErr && ((flags & O_PATH) || (args.resolve & RESOLVE_IN_ROOT))) {
		letThrough(e, req->id);
		return;
	}
	int err = kernelAnswer(kind, &args);
	if (err < 0)
		err = fallbackAnswer(flags);
	if (!stillWaiting(e, req->id))
		return;
	if (err) {
		respond(e, req->id, 0, err, 0);
		return;
	}
	if (e->devfd < 0 && (err = makeDeviceFile(e)) != 0) {
		zelemuSay("memfd_create: %s", strerror(err));
		respond(e, req->id, 0, err, 0);
		return;
	}
	char self[64];
	snprintf(self, sizeof self, "/proc/self/fd/%d", e->devfd);
	int acc = int(flags & O_ACCMODE);
	int nfd = open(self, (acc == O_ACCMODE ? O_RDWR : acc) | O_CLOEXEC);
	if (nfd < 0) {
		err = errno;
		zelemuSay("reopening the device file: %s", strerror(err));
		respond(e, req->id, 0, err, 0);
		return;
	}
	seccomp_notif_addfd add = {};
	add.id = req->id;
	add.srcfd = uint32_t(nfd);
	add.newfd_flags = uint32_t(flags & O_CLOEXEC);
	if (e->addfdSend) {
		add.flags = SECCOMP_ADDFD_FLAG_SEND;
		if (ioctl(e->listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add) >= 0) {
			close(nfd);
			return;
		}
		err = errno;
		if (err != EINVAL) {
			/* EMFILE and the like are the target's open failing; on
			 * ENOENT it is gone. */
			close(nfd);
			if (err != ENOENT)
				respond(e, req->id, 0, err, 0);
			return;
		}
		e->addfdSend = false;
		zelemuNote(e->quiet, "this kernel lacks SECCOMP_ADDFD_FLAG_SEND; "
		                     "a signal during an open of " ZEL_DEVICE " may leak a descriptor");
	}
	add.flags = 0;
	int remote = ioctl(e->listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
	err = remote < 0 ? errno : 0;
	close(nfd);
	if (remote < 0 && err == ENOENT)
		return;
	if (remote < 0)
		zelemuSay("handing out " ZEL_DEVICE ": %s", strerror(err));
	respond(e, req->id, remote, err, 0);
}

void refuse(zelEmu *e, uint64_t id, int cmd, int err)
{
	if (!stillWaiting(e, id))
		return;
	if (!e->quiet)
		zelemuSay("refused item %d: %s", cmd, strerror(err));
	respond(e, id, 0, err, 0);
}

void answerIoctl(zelEmu *e, const seccomp_notif *req)
{
	const seccomp_data &d = req->data;
	size_t size = recordSize(d.arch);
	/* Before the first open of the device no descriptor leads to it. */
	if (uint32_t(d.args[1]) != I_STR || size == 0 || (e->handsOutDevice && e->devfd < 0) ||
	    !remoteFdIs(req->pid, (long long)uint32_t(d.args[0]), e->device)) {
		letThrough(e, req->id);
		return;
	}
	unsigned char raw[24];
	zelRecord rec;
	if (remoteRead(req->pid, targetAddress(d.arch, d.args[2]), raw, size) != 0) {
		if (!stillWaiting(e, req->id))
			return;
		if (!e->quiet)
			zelemuSay("refused an unreadable record: %s", strerror(EFAULT));
		respond(e, req->id, 0, EFAULT, 0);
		return;
	}
	decodeRecord(d.arch, raw, size, &rec);
	int err = e->failErrno ? e->failErrno : deviceCheckRecord(rec.cmd, rec.len, e->maxLen);
	if (err) {
		refuse(e, req->id, rec.cmd, err);
		return;
	}
	size_t len = size_t(rec.len);
	unsigned char *payload = static_cast<unsigned char *>(malloc(len));
	if (payload == nullptr) {
		refuse(e, req->id, rec.cmd, ENOMEM);
		return;
	}
	procguard_nodump_range(payload, len); /* a key, as like as not */
	err = remoteRead(req->pid, targetAddress(d.arch, rec.dp), payload, len) ? EFAULT : 0;
	zelTaken taken = {};
	/* The reads are done: act only if they came from the call we were
	 * told of, not from a process that reused its id. */
	if (stillWaiting(e, req->id)) {
		if (!err)
			err = deviceTake(rec.cmd, payload, len, &taken);
		char name[32];
		if (!err && e->spool) {
			int serr = spoolPut(e->spool, rec.cmd, payload, len, name);
			if (serr) {
				zelemuSay("%s: cannot keep item %d: %s", e->spool->dir.c_str(),
				    rec.cmd, strerror(serr));
				err = EIO;
			}
		}
		if (err)
			refuse(e, req->id, rec.cmd, err);
		else {
			if (!e->quiet && rec.cmd == ZEL_ITEM_CERT_CHAIN)
				zelemuSay("took certificate chain (%d certificate%s, %d bytes)",
				    taken.certs, taken.certs == 1 ? "" : "s", rec.len);
			else if (!e->quiet)
				zelemuSay("took private key (%d bytes)", rec.len);
			respond(e, req->id, 0, 0, 0);
		}
	}
	explicit_bzero(payload, len);
	free(payload);
}

} // namespace

int answerOne(zelEmu *e)
{
	std::vector<unsigned char> buf(e->notifSize, 0);
	seccomp_notif *req = reinterpret_cast<seccomp_notif *>(buf.data());
	if (ioctl(e->listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
		/* ENOENT: the target went away before we took its call. */
		return errno == ENOENT || errno == EINTR ? 0 : -1;
	}
	zelSyscall kind = syscallKind(req->data.arch, req->data.nr);
	if (kind == ZEL_SYS_IOCTL)
		answerIoctl(e, req);
	else if (kind != ZEL_SYS_OTHER && e->handsOutDevice)
		answerOpen(e, req, kind);
	else
		letThrough(e, req->id);
	return 0;
}
