/*
 * --mount-ns: a private mount namespace for the command, whose /dev is a
 * fresh tmpfs holding what the real /dev holds (nodes copied, folders and
 * files bind-mounted) plus a real character node "/dev/zel". The node is
 * the null device's (1, 3), so open, stat and access behave as with a
 * driver node; only its ioctl I_STR has to be trapped. Needs root.
 */
#ifndef ZELEMU_MOUNTNS_H
#define ZELEMU_MOUNTNS_H

#include "fdident.h"

/* In the child, before the filter: 0 with *node set to the new node's
 * identity, or an errno with *step naming what failed. */
int setupMountNamespace(zelFileId *node, const char **step);

#endif
