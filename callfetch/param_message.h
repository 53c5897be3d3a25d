/*
** The fetch tool's codec of zqsock reply lines: a command word followed by
** text attributes (name="value") and binary attributes
** (name|count|bytes|, with LF, CR, 0x03 and NUL written as 0x03 followed by
** 01, 02, 03 or 04). param_reader tokenizes one line; param_message holds a
** parsed line; the writers append both attribute forms to a safe_string.
** Exports the prefixes param_message_, param_reader_ and param_ (the
** writers and param_name_hash).
*/
#ifndef CALLFETCH_PARAM_MESSAGE_H
#define CALLFETCH_PARAM_MESSAGE_H

#include <stdint.h>

#include "csupport/htab.h"
#include "csupport/safe_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buckets of the attribute table. */
#define PARAM_BUCKETS 23
/* Longest length field of a binary attribute. */
#define PARAM_MAX_LENGTH_DIGITS 15

typedef struct param_message
{
    htab *attributes; /* kv elements: name -> value bytes (may hold NULs) */
    safe_string *command; /* first word of the line, e.g. "ok" */
} param_message;

typedef struct param_reader
{
    char *line; /* private copy of the line plus one NUL */
    uint32_t size; /* line length + 1 */
    uint32_t position; /* read position */
} param_reader;

/* Sum of each name byte shifted left by (position mod 32). */
uint32_t param_name_hash(const void *element);

/* A new message with an empty command and no attributes; none when out of
   memory. */
param_message *param_message_new(void);
/* Frees the message and its attributes; none does nothing. */
void param_message_free(param_message *message);
/* Parses one line (without its line feed). 0 for an empty or blank line
   (the command then stays) or a malformed attribute (the attributes read
   before it stay). */
int param_message_parse(param_message *message, const char *line, uint32_t length);
/* The command word of the last parsed line. */
const char *param_message_command(const param_message *message);
/* Replaces the command word; 0 when out of memory. */
int param_message_set_command(param_message *message, const char *text);
/* Adds a text attribute (a copy); 0 when out of memory. */
int param_message_add_text(param_message *message, const char *name, const char *text);
/* The first attribute of that name: its text, none when absent. */
const char *param_message_text(const param_message *message, const char *name);
/* Its leading decimal digits as a number; 0 without digits or when absent. */
long param_message_int(const param_message *message, const char *name);
/* Its bytes and count, none when absent. */
const safe_string *param_message_binary(const param_message *message, const char *name);

/* None for an empty or blank line; else the reader placed after the first
   word, which is written into word. */
param_reader *param_reader_new(const char *line, uint32_t length, safe_string *word);
/* The same over a string's bytes and its terminating NUL. */
param_reader *param_reader_from_string(const safe_string *s, safe_string *word);
/* 1: an attribute was read into name and value; 0: end of line;
   -1: malformed (or out of memory). */
int param_reader_next(param_reader *reader, safe_string *name, safe_string *value);
/* Frees the reader and its copy of the line; none does nothing. */
void param_reader_free(param_reader *reader);

/* Writers; each returns 1, or 0 when the buffer could not grow. */
int param_append_text(safe_string *buffer, const char *name, const char *value);
int param_append_int(safe_string *buffer, const char *name, long value);
int param_append_binary(safe_string *buffer, const char *name, const void *bytes, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
