/*
** Latin-1 and UTF-8 texts: copies that convert between the two, and the
** comparisons of UTF-8 texts whose characters have at most two bytes (the
** Latin-1 range), plain or by the collation weights of the German
** alphabet. Exports the prefixes text_ (copies) and utf8_ (reading and
** comparing).
*/
#ifndef CSUPPORT_UTF8_TEXT_H
#define CSUPPORT_UTF8_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new copy of text (free with sfl_free), Latin-1 converted to UTF-8 when
   convert is set; length -1 = up to the NUL; *out_length gets the copy's
   length. None when out of memory or too long (last_call_failed set). */
char *text_dup_utf8(const char *text, int32_t length, int32_t *out_length, int convert);
/* A new copy of text (free with sfl_free), UTF-8 converted to Latin-1 when
   convert is set (characters beyond Latin-1 and stray bytes are dropped, a
   character cut at the end ends the copy); otherwise as text_dup_utf8. */
char *text_dup_latin1(const char *text, int32_t length, int32_t *out_length, int convert);
/* The character at *position as one byte; a two-byte character leaves
 *position on its second byte (the caller steps past it). */
unsigned char utf8_char_latin1(const char **position);

/* Collation weights by 8-bit character value: letters of one kind (case,
   umlaut after its vowel) share a weight; 0 for everything else. */
extern const int32_t utf8_collation_weights[256];

/* strcmp of two UTF-8 texts by their characters' Latin-1 values. */
int utf8_compare(const char *a, const char *b);
/* As utf8_compare, by the collation weights. */
int utf8_compare_weighted(const char *a, const char *b);
/* As utf8_compare, but 0 (a match) once b reaches a '*'. */
int utf8_match_prefix(const char *a, const char *b);
/* As utf8_match_prefix, by the collation weights. */
int utf8_match_prefix_weighted(const char *a, const char *b);
/* Characters in the text (a two-byte character counts once). */
int32_t utf8_length(const char *text);

#ifdef __cplusplus
}
#endif

#endif
