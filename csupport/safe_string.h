/*
** safe_string: the growable byte string of the C support library, the
** builder of SQL texts (values appended with their quotes doubled) and the
** output buffer of base64; beside it the Latin-1/UTF-8 conversions and the
** comparisons of UTF-8 texts whose characters have at most two bytes.
**
** The byte at index length is always NUL, so the buffer is a valid C text.
*/
#ifndef CSUPPORT_SAFE_STRING_H
#define CSUPPORT_SAFE_STRING_H

#include <stddef.h>
#include <stdint.h>

#include "csupport/cs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct safe_string
{
    uint32_t length; /* bytes in use */
    uint32_t capacity; /* bytes the text may hold before growing */
    uint32_t step; /* growth step; 0 = never grows */
    int32_t initial_capacity; /* restored by clearing; -1 = caller's buffer */
    char *buffer; /* capacity + 2 bytes: NUL room and guard 'D' */
} safe_string;

/* Creation and state. */
safe_string *safe_string_new(uint32_t capacity, uint32_t step);
/* Wraps the caller's buffer of size bytes (at least 2); never grows. */
safe_string *safe_string_new_fixed(char *buffer, uint32_t size);
int safe_string_clear(safe_string *s);
void safe_string_free(safe_string *s);
/* Frees the record only; the buffer now belongs to the caller. */
char *safe_string_release(safe_string *s);
char *safe_string_data(const safe_string *s);
char *safe_string_text(const safe_string *s);
void safe_string_zero(safe_string *s);
char safe_string_char_at(const safe_string *s, uint32_t index);
int safe_string_set_char(safe_string *s, uint32_t index, char byte);
char *safe_string_copy_out(char *buffer, const safe_string *s, size_t size);
safe_string *safe_string_dup(const safe_string *s);
/* Returns s, or none when an allocation failed. */
safe_string *safe_string_assign(safe_string *s, const safe_string *other);
int safe_string_assign_text(safe_string *s, const char *text);
int safe_string_assign_int(safe_string *s, int value);

/* Appending: 1, or 0 when the string cannot grow (content then unchanged). */
int safe_string_append_bytes(safe_string *s, const void *bytes, uint32_t length);
int safe_string_append(safe_string *s, const char *text);
int safe_string_append_ss(safe_string *s, const safe_string *other);
int safe_string_append_char(safe_string *s, char byte);
int safe_string_append_int(safe_string *s, int value);
/* Appends only when s is already non-empty; 0 otherwise. */
int safe_string_append_sep(safe_string *s, const char *text);

int safe_string_compare(const safe_string *a, const safe_string *b);
uint32_t safe_string_hash(const safe_string *s);
uint32_t safe_string_djb2(const safe_string *s);

/* SQL texts. append_sql doubles ' and %; length -1 = up to the NUL. */
int safe_string_append_sql(safe_string *s, const char *text, int32_t length, int wrap);
int safe_string_append_cond(safe_string *s, const char *column, const char *op, const char *value);
int safe_string_append_cond_int(safe_string *s, const char *column, const char *op, int value);
int safe_string_append_words(safe_string *s, const char *a, const char *b, const char *c);
int safe_string_append_once(safe_string *s, const char *text, int *flag);
int safe_string_append_dquoted(safe_string *s, const char *value);
/* flags bit 0: leading %, bit 1: trailing %. */
int safe_string_append_like(safe_string *s, const char *column, const char *pattern, int flags);

/* Conversions into new texts (free with sfl_free); length -1 = up to the NUL. */
char *text_dup_utf8(const char *text, int32_t length, int32_t *out_length, int convert);
char *text_dup_latin1(const char *text, int32_t length, int32_t *out_length, int convert);
/* The character at *position as one byte; a two-byte character leaves
 *position on its second byte (the caller steps past it). */
unsigned char utf8_char_latin1(const char **position);

/* Collation weights by 8-bit character value. */
extern const int32_t utf8_collation_weights[256];

int utf8_compare(const char *a, const char *b);
int utf8_compare_weighted(const char *a, const char *b);
int utf8_match_prefix(const char *a, const char *b);
int utf8_match_prefix_weighted(const char *a, const char *b);
int32_t utf8_length(const char *text);

#ifdef __cplusplus
}
#endif

#endif
