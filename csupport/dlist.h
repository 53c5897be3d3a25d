/*
** dlist: the circular doubly linked list of the C support library, driven by
** a type descriptor. A head may live on the heap (dlist_new) or inside
** another record (dlist_init). "Match" means compare(element, key) == 0.
** Exports the prefix dlist_.
*/
#ifndef CSUPPORT_DLIST_H
#define CSUPPORT_DLIST_H

#include <stdint.h>

#include "csupport/cs_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dlist_node
{
    struct dlist_node *next; /* ring link; the head at the end */
    struct dlist_node *prev;
    void *element; /* element word */
} dlist_node;

typedef struct dlist
{
    dlist_node *next; /* first node, or the head itself when empty */
    dlist_node *prev; /* last node */
    int32_t count; /* number of nodes */
    const type_desc *type; /* element descriptor */
    int owns_elements; /* 1 = removing or clearing destroys elements */
} dlist;

typedef struct dlist_iter
{
    dlist *list; /* list walked */
    dlist_node *current; /* node returned next */
    void *word; /* the caller's word */
} dlist_iter;

dlist *dlist_new(const type_desc *type);
void dlist_init(dlist *head, const type_desc *type);
void dlist_free(dlist *list);
void dlist_deinit(dlist *head);
void dlist_clear(dlist *list);

/* Adding: the node is returned (none when out of memory; the caller then
   keeps the element). The list owns the element when owns_elements is 1. */
dlist_node *dlist_append(dlist *list, void *element);
dlist_node *dlist_prepend(dlist *list, void *element);
dlist *dlist_insert_after(dlist *list, dlist_node *node, void *element);

int32_t dlist_count(const dlist *list);
void *dlist_get(const dlist *list, int32_t index);
dlist_node *dlist_node_at(const dlist *list, int32_t index);
void *dlist_first(const dlist *list);
void *dlist_last(const dlist *list);
dlist_node *dlist_first_node(const dlist *list);
dlist_node *dlist_last_node(const dlist *list);
dlist_node *dlist_find_node(const dlist *list, const void *element);
dlist_node *dlist_find_node_match(const dlist *list, const void *key);
int dlist_has(const dlist *list, const void *element);
int dlist_contains(const dlist *list, const void *key);
int dlist_find_with(const dlist *list, const void *key, cs_compare_fn compare);

/* Removing destroys the element when the list owns it; the take forms hand
   it back to the caller instead. */
void dlist_remove_node(dlist *list, dlist_node *node);
int dlist_remove(dlist *list, const void *element);
int dlist_remove_at(dlist *list, int32_t index);
int dlist_remove_match(dlist *list, const void *key);
void *dlist_take_node(dlist *list, dlist_node *node);
void *dlist_take(dlist *list, const void *element);
void *dlist_take_at(dlist *list, int32_t index);
void *dlist_take_match(dlist *list, const void *key);

int dlist_move_up(dlist *list, int32_t index);
int dlist_move_down(dlist *list, int32_t index);
/* Returns 1, or 0 when an allocation failed (the list then holds the copies
   made so far). */
int dlist_copy(dlist *list, const dlist *other);
dlist *dlist_dup(const dlist *other);
/* -1 for different counts, else the first non-zero element comparison. */
int dlist_compare(const dlist *a, const dlist *b);
/* Comb sort, ascending, not stable; ends also for a compare that only tells
   equal from unequal. */
void dlist_sort(dlist *list);
void dlist_sort_with(dlist *list, cs_compare_fn compare);

dlist_iter *dlist_iter_new(dlist *list, void *word);
void dlist_iter_init(dlist_iter *iter, dlist *list, void *word);
void dlist_iter_free(dlist_iter *iter);
void dlist_iter_reset(dlist_iter *iter);
int dlist_iter_has_next(const dlist_iter *iter);
void *dlist_iter_next(dlist_iter *iter);

#ifdef __cplusplus
}
#endif

#endif
