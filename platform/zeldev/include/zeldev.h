/*
 * The accelerator device behind /dev/zel, as the programs that hand it
 * credentials and the driver that takes them both see it.
 *
 * A credential travels as one security item: the STREAMS control record
 * struct strioctl (<stropts.h>), fields in the standard order,
 *   ic_cmd     the item type below
 *   ic_timout  -1: the request waits for the driver without limit
 *   ic_len     payload length in bytes
 *   ic_dp      the payload, in the caller's memory
 * passed with ioctl(fd, I_STR, &item) on a descriptor opened O_RDWR.
 *
 * Payloads, every integer in the host's byte order:
 *   ZEL_ITEM_CERT_CHAIN   the chain blob: a signed 32-bit count N, N
 *                         unsigned 32-bit lengths, then the N DER
 *                         certificates back to back, server first
 *   ZEL_ITEM_PRIVATE_KEY  the key's attribute list, packed by libnvpair in
 *                         its native encoding; "%type" holds 4
 */
#ifndef ZELDEV_H
#define ZELDEV_H

#include <stropts.h>

#define ZEL_DEVICE "/dev/zel"

#define ZEL_ITEM_CERT_CHAIN 16  /* payload: chain blob */
#define ZEL_ITEM_PRIVATE_KEY 17 /* payload: packed private-key nvlist */

#endif
