/*
** Text utilities: random digit strings (object ids), character filters,
** hex texts, integer texts, quotes, command-line splitting, wildcard
** matching and byte reversal. Exports the prefix util_; texts handed out
** are freed with sfl_free.
*/
#ifndef CSUPPORT_UTIL_TEXT_H
#define CSUPPORT_UTIL_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* n digits '0'..'9' from the system's random source and a NUL into buffer
   (n + 1 bytes). */
void util_random_digits(char *buffer, int n);
/* A new text of the characters of text found in allowed; with utf8 a
   two-byte character counts only as the pair. None for no text. */
char *util_filter_chars(const char *text, const char *allowed, int utf8);
/* A new text of two lower-case hex digits per byte, separator between them
   (0 = none); no bytes give zeros; none for a negative length. */
char *util_hex_encode(const void *bytes, int32_t length, char separator);
/* New bytes (at most maximum) from hex digit pairs, blanks skipped; a lone
   last digit is a byte of its own; *count gets the number of bytes. */
unsigned char *util_hex_decode(const char *text, int32_t maximum, int32_t *count);
/* value in base 2..35 into buffer of size bytes; 0 when it does not fit. */
int util_itoa(long value, char *buffer, size_t size, int base);
/* strnlen that takes no text as length 0. */
size_t util_strnlen(const char *text, size_t maximum);
/* Drops one leading and every trailing quote (" or ') in place; text. */
char *util_strip_quotes(char *text);
/* Splits text in place at blanks, "double quoted" parts kept whole, into at
   most count arguments; stores copies (free with util_free_args) and
   returns how many. */
int util_split_args(char *text, char **arguments, int count);
/* Frees the copies of util_split_args and clears their slots. */
void util_free_args(char **arguments, int count);
/* 1 when text matches pattern ('?' one character, '*' any run), ignoring
   case. */
int util_wildcard_match(const char *text, const char *pattern);
/* Reverses the bytes from first to last, both included (either order). */
void util_reverse(char *last, char *first);

#ifdef __cplusplus
}
#endif

#endif
