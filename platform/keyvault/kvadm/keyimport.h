// Keys from PEM or DER files, taken apart into attribute lists.
#ifndef KVADM_KEYIMPORT_H
#define KVADM_KEYIMPORT_H

#include <libnvpair.h>

// One key from the file PATH: a private key, a public key or a
// certificate, with the label LABEL. 0, or 1 after a message.
int importKey(const char *path, const char *label, nvlist_t **out);
// The size in bits of a key from its public attributes; 0 when unknown.
int keyBits(nvlist_t *attrs);

#endif
