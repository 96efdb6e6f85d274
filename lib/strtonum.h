/*
 * Bounded numbers from text: the whole text, within bounds, or a reason.
 *
 * strtonum() takes the whole string S as a decimal number, an optional '-'
 * first, and returns it when it lies within [MINVAL, MAXVAL], with
 * *ERRSTR null. Otherwise it returns 0 with *ERRSTR "invalid" (no digits,
 * anything else in the string, a blank or '+' included, or MINVAL above
 * MAXVAL), "too small" or "too large".
 *
 * strtounum() does the same for an unsigned number within [0, MAXVAL],
 * decimal or hexadecimal after "0x" or "0X"; it takes no sign.
 *
 * These are stricter than libbsd's strtonum(3), which they stand in front
 * of: libbsd takes leading blanks and a '+', and a list or an option that
 * is read back must mean one number only. The conversion and the overflow
 * checks are libbsd's strtoi(3) and strtou(3).
 */
#ifndef ZEL_STRTONUM_H
#define ZEL_STRTONUM_H

#ifdef __cplusplus
extern "C" {
#endif

long long strtonum(const char *s, long long minval, long long maxval, const char **errstr);
unsigned long long strtounum(const char *s, unsigned long long maxval, const char **errstr);

#ifdef __cplusplus
}
#endif

#endif
