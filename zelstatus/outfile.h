/*
 * --output FILE: the report replaces FILE whole or not at all. It is
 * written to a new file beside it (FILE.XXXXXX, a name no textfile
 * collector reads), synced, and renamed over FILE; the folder is synced
 * after.
 */
#ifndef ZELSTATUS_OUTFILE_H
#define ZELSTATUS_OUTFILE_H

#include <string>

/* Points standard output at a new temporary file beside PATH, mode 0644
 * (metrics are no secret, and the collector runs as its own user). 0, or
 * -1 with *why. */
int beginOutputFile(const std::string &path, std::string *why);

/* Flushes and syncs it and renames it over PATH. 0, or -1 with *why (the
 * temporary file is removed). */
int commitOutputFile(const std::string &path, std::string *why);

/* Removes the temporary file, if any: the report failed. */
void abandonOutputFile();

#endif
