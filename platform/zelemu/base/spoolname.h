/*
 * The spool folder's item files, shared by the emulator, which writes
 * them, and by its spool helper, which reads them: DIR/SEQ-TYPE.bin
 * (0001-16.bin, 0002-17.bin), SEQ in decimal with at least four digits,
 * holding exactly the item's payload. Every other name in the folder
 * (the emulator's own dot files included) is not an item.
 */
#ifndef ZELEMU_SPOOLNAME_H
#define ZELEMU_SPOOLNAME_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* Sequence numbers below 10^19: every one of them fits in 64 bits. */
#define ZELEMU_SEQ_MAX 9999999999999999999ull

/* 1 when NAME is an item file name, with *seq and *type set; else 0. */
int spoolParseName(const char *name, uint64_t *seq, int *type);

/* The item file name for seq and type, at most 32 bytes with its NUL. */
void spoolFormatName(char name[32], uint64_t seq, int type);

struct zelSpoolEntry {
	uint64_t seq;
	int type;
	std::string name; /* file name within the folder */
};

/* The items of the folder open as dirfd, ordered by number (then by name,
 * for one number spelled with several widths): 0 or errno. The descriptor
 * stays open and its position does not matter. */
int spoolList(int dirfd, std::vector<zelSpoolEntry> *entries);

#endif
