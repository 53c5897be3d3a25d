/*
** In-place tokenizer: splits a text at a separator text without copying, by
** cutting a NUL in at each separator and restoring the byte on the next call;
** and the small readers and writers the collation code uses: a bounded output
** buffer and a UTF-8 decoder of up to three-byte characters. Exports the
** prefixes tokenizer_, buf_ and utf8_ (utf8_next).
*/
#ifndef CSUPPORT_TOKENIZER_H
#define CSUPPORT_TOKENIZER_H

#include <stdint.h>

#include "csupport/safe_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tokenizer
{
    char *text; /* the caller's text, modified while tokenizing */
    int32_t length; /* text length */
    int32_t position; /* -2 not started, -1 finished, else last cut */
    char saved; /* byte overwritten by the last cut */
    char *separator; /* owned copy of the separator */
    int32_t separator_length; /* at least 1 */
} tokenizer;

/* None for an absent text or an empty separator. */
tokenizer *tokenizer_new(char *text, const char *separator);
/* The same as tokenizer_new. */
tokenizer *tokenizer_create(char *text, const char *separator);
/* A tokenizer over the string's buffer (its whole length); none for no
   string. */
tokenizer *tokenizer_new_ss(safe_string *s, const char *separator);
/* The next token (inside the text), or none when there is no more. */
char *tokenizer_next(tokenizer *t);
/* Restores a pending cut and frees the record. */
void tokenizer_free(tokenizer *t);

/* Copy to *out, advancing it and decreasing *room; 0 when the room fell
   below 2 (one byte always stays for the caller's NUL). */
int buf_put_text(const char *text, char **out, int32_t *room);
/* Puts one byte to *out as buf_put_text does; 0 when the room is below 2. */
int buf_put_char(char byte, char **out, int32_t *room);

/* The code point at *position (advancing it), or -1 leaving it. */
int32_t utf8_next(const char *text, int32_t length, int32_t *position);

#ifdef __cplusplus
}
#endif

#endif
