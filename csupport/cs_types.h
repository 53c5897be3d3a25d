/*
** Type descriptors and the failure flag of the C support library.
**
** A container (list, hash table, property map) holds a pointer to one
** static descriptor and through it destroys, compares, hashes, copies and
** prints its elements. Elements travel as one machine word: a record's
** address, or for the plain value types the value itself cast to a pointer
** (use CS_WORD / CS_VALUE to convert). Exports the descriptors
** (cint32_type and the others named <type>_type), text_hash and the flag
** last_call_failed.
*/
#ifndef CSUPPORT_CS_TYPES_H
#define CSUPPORT_CS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "csupport/sfl/sfl_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CS_WORD(value) ((void *)(uintptr_t)(value))
#define CS_VALUE(word) ((uintptr_t)(word))

typedef void (*cs_destroy_fn)(void *element);
/* 0 when equal; non-zero otherwise, negative when a sorts before b. */
typedef int (*cs_compare_fn)(const void *a, const void *b);
typedef uint32_t (*cs_hash_fn)(const void *element);
typedef void *(*cs_copy_fn)(const void *element);
/* Writes into buffer (size bytes) or, with no buffer, into a new text the
   caller frees with sfl_free. Returns the text, none on failure. */
typedef char *(*cs_to_string_fn)(const void *element, char *buffer, size_t size);

typedef struct type_desc
{
    cs_destroy_fn destroy; /* frees one element; none: never freed */
    cs_compare_fn compare; /* equality and, where defined, order */
    cs_hash_fn hash; /* equal elements hash alike */
    cs_copy_fn copy; /* independent equal element; none: no copies */
    cs_to_string_fn to_string; /* text form */
    const char *name; /* e.g. "safe_string" */
    size_t size; /* record size; informational only */
} type_desc;

/* 1 when the latest allocation failed, 0 when it succeeded. Single global:
   meaningful only where the container work runs on one thread. */
extern int16_t last_call_failed;

/* Sum of each byte shifted left by (index mod 32); the empty text gives 0. */
uint32_t text_hash(const char *text);

/* Plain int32_t values carried in the word itself. */
const type_desc *cint32_type(void);
/* Plain uint32_t values carried in the word itself. */
const type_desc *cuint32_type(void);
/* Plain int16_t values carried in the word itself. */
const type_desc *cint16_type(void);
/* Plain uint16_t values carried in the word itself. */
const type_desc *cuint16_type(void);
/* Plain byte values carried in the word itself. */
const type_desc *cbyte_type(void);
/* Plain char values carried in the word itself. */
const type_desc *cchar_type(void);
/* NUL-terminated texts allocated with sfl_alloc, compared and hashed by
   content. */
const type_desc *cstring_type(void);
/* Opaque records allocated with sfl_alloc: freed, never compared or copied. */
const type_desc *cstruct_type(void);
/* s_date values in the word; compared for equality only. */
const type_desc *s_date_type(void);
/* s_time values in the word; compared for equality only. */
const type_desc *s_time_type(void);
/* s_datetime records (s_datetime_new). */
const type_desc *s_datetime_type(void);
/* safe_string records, compared, hashed and copied by content. */
const type_desc *safe_string_type(void);

#ifdef __cplusplus
}
#endif

#endif
