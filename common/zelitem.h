/*
 * What both loaders share: the security item handed to the accelerator
 * driver behind /dev/zel, and the gathering of the identity (realm, user,
 * password) from the command line and standard input.
 */
#ifndef ZELITEM_H
#define ZELITEM_H

/* The device node, the item types and the record: ZEL_DEVICE, ZEL_ITEM_*. */
#include <zeldev.h>

/* The one record per process that carries a credential to the driver. */
extern struct strioctl zelSecItem;

/* open(ZEL_DEVICE, O_RDWR), returned as it comes, -1 included. */
int zelOpenDevice(void);

/*
 * Fills zelSecItem and issues I_STR on fd. A refused request is fatal:
 * perror("ioctl failure"), the payload wiped, and exit(1).
 */
void zelHandOff(int fd, int type, void *payload, int len);

/*
 * Parses -R realm, -U user, -P password and prompts on standard output for
 * a missing realm or user. Returns with *realm and *user set and *password
 * set or null; exits with status 1 on a usage error or at end of input.
 * A -P value is copied and its argument word overwritten, so the password
 * does not stay in the process list.
 */
void zelGetIdentity(int argc, char **argv, char **realm, char **user,
    char **password);

/* Writes the usage line for prog on standard error. */
void usage(const char *prog);

#endif
