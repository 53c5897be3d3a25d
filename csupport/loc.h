/*
** Message table: translatable texts of the C code, a hash table from message
** keys to texts loaded from a .lng table file. A missing key yields the key
** itself. Keys double as printf formats; a text from a file is used as the
** format only when its conversions match the key's. Exports the prefix
** loc_.
*/
#ifndef CSUPPORT_LOC_H
#define CSUPPORT_LOC_H

#include <stddef.h>

#include "csupport/htab.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct loc_table
{
    htab *table; /* 300 buckets of kvc */
} loc_table;

/* A new empty table; none when out of memory. */
loc_table *loc_new(void);
/* Frees the table and its texts; none does nothing. */
void loc_free(loc_table *table);
/* Reads "<base>_<language>.lng"; 0 when it cannot be opened. */
int loc_load(loc_table *table, const char *base, const char *language);
/* The text of key; for a missing key the key itself, or "" when empty is
   set. */
const char *loc_get(loc_table *table, const char *key, int empty);
/* The key's format (its text when the conversions match, else the key)
   filled with the arguments into buffer (size bytes); buffer. */
char *loc_format(loc_table *table, const char *key, char *buffer, size_t size, ...);
/* Into one static 4096-byte buffer that the next call overwrites. */
const char *loc_printf(loc_table *table, const char *key, ...);
/* Key builders sharing one static 64-byte buffer: "<base>_<n>". */
const char *loc_key_int(const char *base, int n);
/* "<base>_0x" and n as two hex digits. */
const char *loc_key_hex8(const char *base, unsigned n);
/* "<base>_0x" and n as four hex digits. */
const char *loc_key_hex16(const char *base, unsigned n);
/* "<base>_0x" and n as eight hex digits. */
const char *loc_key_hex32(const char *base, unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
