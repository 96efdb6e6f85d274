/*
 * Text that a program did not write itself (a label, a file name, an
 * attribute name, a certificate's nickname) reaches a terminal only with
 * its control bytes made visible: a byte below 0x20 or 0x7f becomes the
 * four characters "\xNN" (lowercase hex), so that no stored text can move
 * the cursor, retitle the window or end a line and forge the next one.
 * Every other byte stays as it is, so that a text without control bytes
 * prints byte for byte as it was written, UTF-8 included.
 */
#ifndef TEXTESCAPE_H
#define TEXTESCAPE_H

#include <stdarg.h>
#include <stddef.h>

#include <string>

/* What one escaped byte becomes: "\xNN". */
#define TEXTESCAPE_BYTE_LEN 4

/* Whether C is a byte that escapeControls() replaces. */
inline bool isControlByte(unsigned char c)
{
	return c < 0x20 || c == 0x7f;
}

/* Writes "\xNN" for C into OUT (TEXTESCAPE_BYTE_LEN bytes, no NUL). */
void escapeControlByte(unsigned char c, char out[TEXTESCAPE_BYTE_LEN]);

/* Writes S (LEN bytes) with each control byte escaped into OUT, no NUL,
 * and returns its length; OUT null only counts. For a writer with its own
 * buffer: count, make room, write. */
size_t escapeControlsTo(const char *s, size_t len, char *out);

/* S (LEN bytes, or up to its NUL) with each control byte escaped. */
std::string escapeControls(const char *s, size_t len);
std::string escapeControls(const char *s);

/* What vsnprintf(FMT, AP) makes of the whole text, control bytes escaped:
 * for a one-line message that carries outside text in its arguments. */
std::string vformatEscaped(const char *fmt, va_list ap);

#endif
