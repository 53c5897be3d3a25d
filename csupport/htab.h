/*
** Chained hash tables driven by a type descriptor: htab, whose nodes point
** to their elements, and ihtab, whose elements begin with their own ring
** links (next, prev) so the table allocates no nodes. Lookups take a key
** element of the table's type and use hash(key) and compare(key, element).
** The bucket count is fixed at creation. Exports the prefixes htab_ and
** ihtab_.
*/
#ifndef CSUPPORT_HTAB_H
#define CSUPPORT_HTAB_H

#include <stdint.h>

#include "csupport/cs_types.h"
#include "csupport/sfl/sfl_ring.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs with (old, new, argument) when an equal element is replaced. */
typedef void (*cs_replace_hook)(void *old_element, void *new_element, void *argument);

typedef struct htab_node
{
    struct htab_node *next; /* ring link within the bucket */
    struct htab_node *prev;
    void *element; /* element word */
} htab_node;

typedef struct htab
{
    uint32_t bucket_count; /* fixed at creation */
    ring_link **buckets; /* ring heads, allocated on first use */
    const type_desc *type; /* element descriptor (needs compare, hash) */
    cs_replace_hook replace_hook;
    void *replace_argument;
    int32_t count; /* element count */
} htab;

typedef struct htab_iter
{
    htab *table;
    uint32_t bucket; /* bucket being walked */
    htab_node *current; /* last node returned, none before the first */
} htab_iter;

/* A table of bucket_count buckets for elements of the type (which needs
   hash and compare); none when out of memory or for an unusable type. */
htab *htab_new(uint32_t bucket_count, const type_desc *type);
/* Appends to the tail of its bucket; equal elements may coexist. The table
   owns the element from now on (when the type destroys). 0 when out of
   memory: the caller keeps the element. */
int htab_insert(htab *table, void *element);
/* Inserts, or takes the place of the equal element: the hook runs, then the
   old element is destroyed. 0 (nothing changed) when the equal element
   hashes differently or memory ran out. */
int htab_replace(htab *table, void *element);
/* The first equal element of the key's bucket, in insertion order. */
void *htab_find(const htab *table, const void *key);
/* 1 when an equal element is in the table. */
int htab_has(const htab *table, const void *key);
/* Unlinks and destroys the first equal element; 0 when there is none. */
int htab_remove(htab *table, const void *key);
/* Unlinks it without destroying it; the caller (who found it) owns it. */
int htab_take(htab *table, const void *key);
/* Elements in the table; 0 for none. */
int32_t htab_count(const htab *table);
/* Destroys every element and frees the bucket rings; the table stays usable. */
void htab_clear(htab *table);
/* Destroys every element and frees the table; none does nothing. */
void htab_free(htab *table);
/* The hook htab_replace runs before an old element is destroyed. */
void htab_set_replace_hook(htab *table, cs_replace_hook hook, void *argument);
/* A new iterator before the first element (free with htab_iter_free). */
htab_iter *htab_iter_new(htab *table);
/* Sets up a caller's iterator before the first element (no allocation). */
void htab_iter_init(htab_iter *iter, htab *table);
/* Goes back before the first element. */
void htab_iter_reset(htab_iter *iter);
/* Frees an iterator of htab_iter_new; none does nothing. */
void htab_iter_free(htab_iter *iter);
/* The next element, bucket by bucket in insertion order; none at the end. */
void *htab_iter_next(htab_iter *iter);
/* Prints one line per bucket and the min/max/sum line on standard output. */
void htab_dump_stats(const htab *table);

/* Intrusive table: every element record starts with a ring_link. */
typedef struct ihtab
{
    uint32_t bucket_count;
    ring_link **buckets; /* ring heads, allocated on first use */
    const type_desc *type;
    cs_replace_hook replace_hook; /* before the new element takes the place */
    void *replace_argument;
    cs_replace_hook after_hook; /* after it took the place */
    void *after_argument;
    int32_t count;
} ihtab;

typedef struct ihtab_iter
{
    ihtab *table;
    uint32_t bucket;
    ring_link *current; /* last element returned, none before the first */
} ihtab_iter;

/* As htab_new, for elements that begin with their ring links. */
ihtab *ihtab_new(uint32_t bucket_count, const type_desc *type);
/* As htab_insert; the element's own links chain it (no node is allocated). */
int ihtab_insert(ihtab *table, void *element);
/* As htab_replace; the replace hook runs before, the after hook after the
   new element took the place. */
int ihtab_replace(ihtab *table, void *element);
/* The first equal element of the key's bucket, in insertion order. */
void *ihtab_find(const ihtab *table, const void *key);
/* Unlinks and destroys the first equal element; 0 when there is none. */
int ihtab_remove(ihtab *table, const void *key);
/* Unlinks it without destroying it; the caller (who found it) owns it. */
int ihtab_take(ihtab *table, const void *key);
/* Elements in the table; 0 for none. */
int32_t ihtab_count(const ihtab *table);
/* Destroys every element and frees the bucket rings; the table stays usable. */
void ihtab_clear(ihtab *table);
/* Destroys every element and frees the table; none does nothing. */
void ihtab_free(ihtab *table);
/* The hook ihtab_replace runs before the new element takes the place. */
void ihtab_set_replace_hook(ihtab *table, cs_replace_hook hook, void *argument);
/* The hook ihtab_replace runs after the new element took the place. */
void ihtab_set_after_hook(ihtab *table, cs_replace_hook hook, void *argument);
/* A new iterator before the first element (free with ihtab_iter_free). */
ihtab_iter *ihtab_iter_new(ihtab *table);
/* Goes back before the first element. */
void ihtab_iter_reset(ihtab_iter *iter);
/* The next element, bucket by bucket in insertion order; none at the end. */
void *ihtab_iter_next(ihtab_iter *iter);
/* Frees the iterator; none does nothing. */
void ihtab_iter_free(ihtab_iter *iter);
/* Prints one line per bucket and the min/max/sum line on standard output. */
void ihtab_dump_stats(const ihtab *table);

#ifdef __cplusplus
}
#endif

#endif
