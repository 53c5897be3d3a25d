/*
** safe_string: the growable byte string of the C support library, the
** builder of SQL texts (values appended with their quotes doubled) and the
** output buffer of base64. Exports the prefix safe_string_. The Latin-1 and
** UTF-8 texts are in utf8_text.h.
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
/* A new empty string of capacity bytes that grows by step; none when out of
   memory. */
safe_string *safe_string_new(uint32_t capacity, uint32_t step);
/* Wraps the caller's buffer of size bytes (at least 2); never grows. */
safe_string *safe_string_new_fixed(char *buffer, uint32_t size);
/* Empties the string, back to its first capacity; 0 when that allocation
   failed (then emptied all the same). */
int safe_string_clear(safe_string *s);
/* Frees the string and its own buffer; none does nothing. */
void safe_string_free(safe_string *s);
/* Frees the record only; the buffer now belongs to the caller. */
char *safe_string_release(safe_string *s);
/* The bytes (NUL-terminated); none for no string. */
char *safe_string_data(const safe_string *s);
/* The same as safe_string_data. */
char *safe_string_text(const safe_string *s);
/* Sets every byte of the capacity to 0 (the length stays). */
void safe_string_zero(safe_string *s);
/* The byte at index; NUL past the end. */
char safe_string_char_at(const safe_string *s, uint32_t index);
/* Overwrites the byte at index (inside the length); 0 past the end. */
int safe_string_set_char(safe_string *s, uint32_t index, char byte);
/* Copies the bytes into buffer (size bytes, cut to fit, NUL-padded); buffer. */
char *safe_string_copy_out(char *buffer, const safe_string *s, size_t size);
/* An independent copy; none for none or when out of memory. */
safe_string *safe_string_dup(const safe_string *s);
/* Returns s, or none when an allocation failed. */
safe_string *safe_string_assign(safe_string *s, const safe_string *other);
/* Replaces the content with the text. */
int safe_string_assign_text(safe_string *s, const char *text);
/* Replaces the content with the decimal value. */
int safe_string_assign_int(safe_string *s, int value);

/* Appending: 1, or 0 when the string cannot grow (content then unchanged). */
int safe_string_append_bytes(safe_string *s, const void *bytes, uint32_t length);
/* Appends the NUL-terminated text. */
int safe_string_append(safe_string *s, const char *text);
/* Appends another string's bytes. */
int safe_string_append_ss(safe_string *s, const safe_string *other);
/* Appends one byte. */
int safe_string_append_char(safe_string *s, char byte);
/* Appends the decimal value. */
int safe_string_append_int(safe_string *s, int value);
/* Appends only when s is already non-empty; 0 otherwise. */
int safe_string_append_sep(safe_string *s, const char *text);

/* 0 when both hold the same bytes; non-zero otherwise (strings of different
   lengths are unordered: 1). */
int safe_string_compare(const safe_string *a, const safe_string *b);
/* djb2 hash of the bytes (h * 33 + signed byte, from 5381). */
uint32_t safe_string_hash(const safe_string *s);
/* The same as safe_string_hash. */
uint32_t safe_string_djb2(const safe_string *s);

/* SQL texts. append_sql doubles ' and %; length -1 = up to the NUL. */
int safe_string_append_sql(safe_string *s, const char *text, int32_t length, int wrap);
/* Appends " <column><op>'<value>'" with the value's quotes doubled, or "
   <column><op>NULL" for no value. */
int safe_string_append_cond(safe_string *s, const char *column, const char *op, const char *value);
/* Appends " <column><op><value>" with the decimal value. */
int safe_string_append_cond_int(safe_string *s, const char *column, const char *op, int value);
/* Appends the three words, each after a blank. */
int safe_string_append_words(safe_string *s, const char *a, const char *b, const char *c);
/* Appends " <text> " unless *flag is 0 (no flag: always), then sets *flag
   to 0. */
int safe_string_append_once(safe_string *s, const char *text, int *flag);
/* Appends the value in double quotes, its double quotes doubled; NULL for
   no value. */
int safe_string_append_dquoted(safe_string *s, const char *value);
/* flags bit 0: leading %, bit 1: trailing %. */
int safe_string_append_like(safe_string *s, const char *column, const char *pattern, int flags);

#ifdef __cplusplus
}
#endif

#endif
