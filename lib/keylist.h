/*
 * A key's attribute list as nvlist_print() writes it, with every value
 * that may carry secret key material replaced by the mask text.
 */
#ifndef KEYLIST_H
#define KEYLIST_H

#include <stdio.h>

#include <libnvpair.h>

#define KEYLIST_MASK "<masked>"

/*
 * Prints NVL on FP exactly as nvlist_print(FP, NVL) would, except that the
 * value of each pair whose name keyattr_is_public() does not accept prints
 * as the string KEYLIST_MASK ("\tname = <masked>"), whatever its type.
 * Nested lists and list arrays are structure, not values: their lines
 * print as usual and their pairs are judged the same way, at any depth.
 * Names and string values are stored text: each control byte in them
 * (below 0x20, or 0x7f) prints as "\xNN" (textescape.h), so that a label
 * cannot steer the terminal or forge a line; a text without one prints
 * byte for byte as nvlist_print() prints it.
 * Returns 0, or an errno value (ENOMEM, EINVAL) with nothing printed.
 */
int printKeyList(FILE *fp, nvlist_t *nvl);

#endif
