// Preloaded into privpush: nvlist_pack() fails with ENOMEM, as it would
// when the packed key cannot be allocated. For tests only.
#include <errno.h>
#include <stddef.h>

extern "C" int nvlist_pack(void *, char **, size_t *, int, int) { return ENOMEM; }
