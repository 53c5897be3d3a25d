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

/* A new empty list on the heap that owns its elements; none when out of
   memory. */
dlist *dlist_new(const type_desc *type);
/* Makes a head inside another record an empty list that owns its elements. */
void dlist_init(dlist *head, const type_desc *type);
/* Clears the list and frees its head; none does nothing. */
void dlist_free(dlist *list);
/* Clears a list set up by dlist_init (the head stays the caller's). */
void dlist_deinit(dlist *head);
/* Removes every node (destroying owned elements). */
void dlist_clear(dlist *list);

/* Adding: the node is returned (none when out of memory; the caller then
   keeps the element). The list owns the element when owns_elements is 1. */
dlist_node *dlist_append(dlist *list, void *element);
/* Links a new node in at the front. */
dlist_node *dlist_prepend(dlist *list, void *element);
/* Links a new node in after node; the list, or none when out of memory. */
dlist *dlist_insert_after(dlist *list, dlist_node *node, void *element);

/* Nodes in the list; 0 for none. */
int32_t dlist_count(const dlist *list);
/* The element at index; none out of range. */
void *dlist_get(const dlist *list, int32_t index);
/* The node at index (walked from the nearer end); none out of range. */
dlist_node *dlist_node_at(const dlist *list, int32_t index);
/* The first element; none when empty. */
void *dlist_first(const dlist *list);
/* The last element; none when empty. */
void *dlist_last(const dlist *list);
/* The first node; none when empty. */
dlist_node *dlist_first_node(const dlist *list);
/* The last node; none when empty. */
dlist_node *dlist_last_node(const dlist *list);
/* The first node holding this very element word; none when absent. */
dlist_node *dlist_find_node(const dlist *list, const void *element);
/* The first node whose element matches key; none when absent. */
dlist_node *dlist_find_node_match(const dlist *list, const void *key);
/* 1 when the list holds this very element word. */
int dlist_has(const dlist *list, const void *element);
/* 1 when an element matches key. */
int dlist_contains(const dlist *list, const void *key);
/* 1 when compare(element, key) is 0 for an element. */
int dlist_find_with(const dlist *list, const void *key, cs_compare_fn compare);

/* Removing destroys the element when the list owns it; the take forms hand
   it back to the caller instead. */
void dlist_remove_node(dlist *list, dlist_node *node);
/* Removes the node of this very element; 0 when absent. */
int dlist_remove(dlist *list, const void *element);
/* Removes the node at index; 0 out of range. */
int dlist_remove_at(dlist *list, int32_t index);
/* Removes the first node whose element matches key; 0 when none does. */
int dlist_remove_match(dlist *list, const void *key);
/* Unlinks the node and hands back its element. */
void *dlist_take_node(dlist *list, dlist_node *node);
/* Unlinks the node of this very element and hands it back; none when absent. */
void *dlist_take(dlist *list, const void *element);
/* Unlinks the node at index and hands back its element; none out of range. */
void *dlist_take_at(dlist *list, int32_t index);
/* Unlinks the first matching node and hands back its element; none when
   none matches. */
void *dlist_take_match(dlist *list, const void *key);

/* Swaps the element at index with the one before it; 0 at the front or out
   of range. */
int dlist_move_up(dlist *list, int32_t index);
/* Swaps the element at index with the one after it; 0 at the end or out of
   range. */
int dlist_move_down(dlist *list, int32_t index);
/* Returns 1, or 0 when an allocation failed (the list then holds the copies
   made so far). */
int dlist_copy(dlist *list, const dlist *other);
/* A new list of copies of other's elements; none when an allocation failed. */
dlist *dlist_dup(const dlist *other);
/* -1 for different counts, else the first non-zero element comparison. */
int dlist_compare(const dlist *a, const dlist *b);
/* Comb sort, ascending, not stable; ends also for a compare that only tells
   equal from unequal. */
void dlist_sort(dlist *list);
/* As dlist_sort, by compare instead of the type's. */
void dlist_sort_with(dlist *list, cs_compare_fn compare);

/* A new iterator at the first node, carrying the caller's word (free with
   dlist_iter_free). */
dlist_iter *dlist_iter_new(dlist *list, void *word);
/* Sets up a caller's iterator at the first node (no allocation). */
void dlist_iter_init(dlist_iter *iter, dlist *list, void *word);
/* Frees an iterator of dlist_iter_new; none does nothing. */
void dlist_iter_free(dlist_iter *iter);
/* Goes back to the first node. */
void dlist_iter_reset(dlist_iter *iter);
/* 1 while an element is left. */
int dlist_iter_has_next(const dlist_iter *iter);
/* The next element; none at the end. */
void *dlist_iter_next(dlist_iter *iter);

#ifdef __cplusplus
}
#endif

#endif
