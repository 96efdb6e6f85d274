/*
 * Answering one trapped system call: open of exactly "/dev/zel" gets a new
 * description of our device file; I_STR on a descriptor of it is decoded,
 * read and judged by the device model. Everything else goes on untouched
 * in the kernel (SECCOMP_USER_NOTIF_FLAG_CONTINUE).
 */
#ifndef ZELEMU_NOTIFY_H
#define ZELEMU_NOTIFY_H

#include <stddef.h>

#include "fdident.h"
#include "spool.h"

struct zelEmu {
	int listener;
	bool handsOutDevice; /* answers opens of the device: not with --mount-ns */
	int devfd;        /* the memfd whose descriptions we hand out; -1 until the first open */
	zelFileId device; /* what a descriptor of the device leads to, once there is one */
	int failErrno;    /* refuse every item with this errno; 0: judge them */
	int maxLen;
	bool quiet;
	zelSpool *spool;  /* null: items are judged, not kept */
	bool addfdSend;   /* SECCOMP_ADDFD_FLAG_SEND works; cleared on first refusal */
	size_t notifSize; /* as the kernel reports them, at least our struct sizes */
	size_t respSize;
};

/* Receives one notification and answers it. 0, or -1 when the listener
 * failed for good (not merely a target that went away). */
int answerOne(zelEmu *emu);

#endif
