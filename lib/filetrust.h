/*
 * Whether anyone but one user and root can change what a program is about
 * to read from a folder: the folder itself, each folder above it, and a
 * file in it. A program that runs as root and reads files that steer it
 * (a module list that names libraries to load, a database journal that is
 * played back on open) asks this before the first open.
 *
 * Everything is judged through a descriptor of the folder, so the answer
 * is about the folder the program holds, not about whatever a path names
 * a moment later. Once the folder and the folders above it pass, no one
 * but the user and root can add, rename or remove its entries, so a file
 * that passes stays the one that passed until they change it.
 *
 * Write permission is read from the mode's group and other bits. Where a
 * file has an access control list, its group bits are the list's mask, so
 * a named user or group that may write shows there as well.
 */
#ifndef FILETRUST_H
#define FILETRUST_H

#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum filetrust_verdict {
	FILETRUST_OK = 0,
	FILETRUST_ABSENT,   /* no entry of that name (files only) */
	FILETRUST_FOREIGN,  /* belongs to neither the user nor root */
	FILETRUST_WRITABLE, /* its group or others may write it */
	FILETRUST_ABOVE,    /* a folder above belongs to neither the user nor
	                       root, or others may write it and it is not
	                       sticky (so they could swap the folder) */
	FILETRUST_KIND,     /* not a folder, or not a regular file; a symbolic
	                       link is never followed and is refused as such */
	FILETRUST_ERROR     /* a call failed: errno says why */
};

/*
 * The folder open at DIRFD belongs to USER or root and no one else may
 * write it, sticky or not (a new file is all a planted one needs); every
 * folder above it, up to the root, belongs to USER or root and is either
 * writable by them alone or sticky. The folders are those that ".."
 * reaches from DIRFD now.
 */
enum filetrust_verdict filetrust_folder(int dirfd, uid_t user);

/*
 * The entry NAME of the folder open at DIRFD, not followed if it is a
 * symbolic link: absent, or a regular file that belongs to USER or root
 * and that no one else may write. Hard links share the file's owner and
 * mode, so they pass or fail with it.
 */
enum filetrust_verdict filetrust_file(int dirfd, const char *name, uid_t user);

/* Flags of filetrust_status and filetrust_file_as. FILETRUST_USER_ONLY:
 * the file must belong to USER itself, root's being foreign too (a
 * database journal, which the database's owner makes and which root's
 * programs hand to that owner). FILETRUST_FOLDER: the status is to be a
 * folder's, not a regular file's, judged alone, without the folders above
 * (a folder a program writes through the descriptor it holds, which a
 * swap above cannot redirect). */
enum { FILETRUST_USER_ONLY = 1, FILETRUST_FOLDER = 2 };

/*
 * The file whose status ST the caller took (an fstat of what it opened, so
 * that the answer is about that file): a regular file (a folder with
 * FILETRUST_FOLDER) that belongs to USER or root (USER alone with
 * FILETRUST_USER_ONLY) and that no one else may write.
 */
enum filetrust_verdict filetrust_status(const struct stat *st, uid_t user, int flags);

/* filetrust_file with FLAGS as filetrust_status takes them. */
enum filetrust_verdict filetrust_file_as(int dirfd, const char *name, uid_t user, int flags);

/*
 * The folder open at DIRFD and each file of NAMES (COUNT of them), checked
 * in that order, as filetrust_folder and filetrust_file do; absent files
 * pass. The first verdict that is not OK is returned, with the name of the
 * file it concerns in *WHICH (null when it concerns the folders).
 */
enum filetrust_verdict filetrust_files(int dirfd, const char *const *names, int count,
    uid_t user, const char **which);

/*
 * The reason a verdict gives, for a line that names what was refused:
 * "belongs to another user", "others may change it", ... For
 * FILETRUST_KIND, "not a folder" when FOLDER is nonzero, else "not a
 * regular file"; for FILETRUST_ERROR, strerror(errno).
 */
const char *filetrust_text(enum filetrust_verdict v, int folder);

#ifdef __cplusplus
}
#endif

#endif
