/*
** Message table: translatable texts of the C code, a hash table from message
** keys to texts loaded from a .lng table file. A missing key yields the key
** itself. Keys double as printf formats; a text from a file is used as the
** format only when its conversions match the key's.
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

loc_table *loc_new(void);
void loc_free(loc_table *table);
/* Reads "<base>_<language>.lng"; 0 when it cannot be opened. */
int loc_load(loc_table *table, const char *base, const char *language);
const char *loc_get(loc_table *table, const char *key, int empty);
char *loc_format(loc_table *table, const char *key, char *buffer, size_t size, ...);
/* Into one static 4096-byte buffer that the next call overwrites. */
const char *loc_printf(loc_table *table, const char *key, ...);
/* Key builders sharing one static 64-byte buffer. */
const char *loc_key_int(const char *base, int n);
const char *loc_key_hex8(const char *base, unsigned n);
const char *loc_key_hex16(const char *base, unsigned n);
const char *loc_key_hex32(const char *base, unsigned long n);

#ifdef __cplusplus
}
#endif

#endif
