/*
** Small system and text utilities: random digit strings (object ids), hex
** texts, wildcard match, command-line splitting, integer texts, bit
** operations, records in plain arrays, temporary files and the system's
** version and language texts.
*/
#ifndef CSUPPORT_CS_UTIL_H
#define CSUPPORT_CS_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* n digits '0'..'9' and a NUL into buffer (n + 1 bytes). */
void util_random_digits(char *buffer, int n);
char *util_filter_chars(const char *text, const char *allowed, int utf8);
char *util_hex_encode(const void *bytes, int32_t length, char separator);
unsigned char *util_hex_decode(const char *text, int32_t maximum, int32_t *count);
int util_itoa(long value, char *buffer, size_t size, int base);
size_t util_strnlen(const char *text, size_t maximum);
char *util_strip_quotes(char *text);
/* Splits text in place; stores copies (free with util_free_args). */
int util_split_args(char *text, char **arguments, int count);
void util_free_args(char **arguments, int count);
int util_wildcard_match(const char *text, const char *pattern);
int bit_lowest(uint32_t value);
int bit_count(uint32_t value);
int bit_highest(uint32_t value, int zero_flag);
void util_reverse(char *last, char *first);

/* Records in arrays of count elements of size bytes. */
int array_insert_at(void *base, int32_t count, size_t size, int32_t index, const void *element);
int array_remove_at(void *base, int32_t count, size_t size, int32_t index, const void *element);
int array_set_at(void *base, int32_t count, size_t size, int32_t index, const void *element);
void *array_element(void *base, int32_t count, size_t size, int32_t index);
int32_t array_find(const void *base, int32_t count, size_t size, const void *key);
int32_t array_count(const void *base, int32_t count, size_t size, const void *key);
/* Bare rings (heads beginning with next and prev). */
void *ring_node_at(void *head, int32_t index);
int32_t ring_count(const void *head);

/* Creates a new file (mode 0600, never an existing one) in $TEMP, else $TMP,
   else "."; hands out a copy of the path when asked (free with sfl_free). */
FILE *util_temp_file(char **path);
const char *util_windows_version(int detailed);
const char *util_ui_language(void);
int socket_set_keepalive(int socket);

#ifdef __cplusplus
}
#endif

#endif
