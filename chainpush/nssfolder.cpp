#include "nssfolder.h"

#include <filetrust.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

/*
 * What NSS reads in its folder: the module lists (which name libraries to
 * load), the SQL databases, and the legacy ones it opens or migrates from
 * when NSS_DEFAULT_DB_TYPE asks for them or no SQL database is there yet.
 */
static const char *const nssFiles[] = {
	"pkcs11.txt", "cert9.db", "key4.db", "secmod.db", "cert8.db", "key3.db",
};
#define N_NSS_FILES (sizeof nssFiles / sizeof nssFiles[0])

/*
 * What SQLite reads beside a database: a hot rollback journal or a write-
 * ahead log is played into the database as it opens, and the shared-memory
 * index steers which log frames count.
 */
static const char *const sideSuffixes[] = {"", "-journal", "-wal", "-shm"};
#define N_SUFFIXES (sizeof sideSuffixes / sizeof sideSuffixes[0])

#define NAME_SIZE 32

int
checkNssFolder(void)
{
	char names[N_NSS_FILES * N_SUFFIXES][NAME_SIZE];
	const char *list[N_NSS_FILES * N_SUFFIXES];
	int count = 0;

	for (size_t i = 0; i < N_NSS_FILES; i++)
		for (size_t j = 0; j < N_SUFFIXES; j++) {
			snprintf(names[count], NAME_SIZE, "%s%s", nssFiles[i], sideSuffixes[j]);
			list[count] = names[count];
			count++;
		}

	/* The folder NSS opens: the current one, which only we could change. */
	int dirfd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dirfd < 0) {
		fprintf(stderr, "NSS folder: %s\n", strerror(errno));
		return -1;
	}
	const char *which;
	enum filetrust_verdict v = filetrust_files(dirfd, list, count, geteuid(), &which);
	int err = errno;
	close(dirfd);

	if (v == FILETRUST_OK)
		return 0;
	if (which == NULL) {
		switch (v) {
		case FILETRUST_FOREIGN:
			fprintf(stderr, "NSS folder belongs to another user\n");
			break;
		case FILETRUST_WRITABLE:
			fprintf(stderr, "NSS folder is writable by other users\n");
			break;
		case FILETRUST_ABOVE:
			fprintf(stderr, "a folder above the NSS folder is writable by other users\n");
			break;
		default:
			fprintf(stderr, "NSS folder: %s\n", strerror(err));
			break;
		}
		return -1;
	}
	switch (v) {
	case FILETRUST_FOREIGN:
		fprintf(stderr, "NSS file %s belongs to another user\n", which);
		break;
	case FILETRUST_WRITABLE:
		fprintf(stderr, "NSS file %s is writable by other users\n", which);
		break;
	case FILETRUST_KIND:
		fprintf(stderr, "NSS file %s is not a regular file\n", which);
		break;
	default:
		fprintf(stderr, "NSS file %s: %s\n", which, strerror(err));
		break;
	}
	return -1;
}
