// One key record as the store keeps it: the public view (the pairs whose
// names are known to carry no secret, packed, readable without a password
// so that a listing needs none) and the sealed whole list. The sealed part
// is bound to the key id, the owner and the public view.
#ifndef KV_RECORD_H
#define KV_RECORD_H

#include <libnvpair.h>

#include "seal.h"

// Packs LIST into ATTRS (public view) and SEALED. 0 or an errno value.
//
// The view holds the pairs whose names keyattr_is_public() accepts. A
// record sealed anew passes the view it had (OLDATTRS, OLDLEN): a
// certificate keeps in it the facts that an earlier kvadm kept in clear
// under their bare names ("issuer", "serial", "not_before", "sha256"),
// where its view held them. Nothing else of a sealed part ever moves into
// the view: a store older still holds secrets under those very names.
int kvRecordMake(const unsigned char *recordKey, long long keyId, long long userId,
    nvlist_t *list, kvBuf *attrs, kvBuf *sealed, const void *oldAttrs = nullptr, size_t oldLen = 0);

// Whether NAME is one of those bare certificate facts.
bool kvRecordBareFact(const char *name);

// The whole list back: 0, EBADMSG for a record that was altered or moved,
// ENOMEM or EIO.
int kvRecordOpen(const unsigned char *recordKey, long long keyId, long long userId,
    const void *attrs, size_t attrsLen, const void *sealed, size_t sealedLen, nvlist_t **out);

// The same with an opener made for the record key, for a walk over many
// records: nothing is allocated but the list itself.
int kvRecordOpenWith(kvOpener *opener, long long keyId, long long userId, const void *attrs,
    size_t attrsLen, const void *sealed, size_t sealedLen, nvlist_t **out);

// The public view alone, for listings. 0 or EBADMSG.
int kvRecordPublic(const void *attrs, size_t attrsLen, nvlist_t **out);

#endif
