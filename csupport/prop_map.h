/*
** Property maps: text-keyed dictionaries of text values with an optional
** backing file of key="value" lines and optional change tracking; and the
** key/value element types of the library's hash tables: kv (property maps),
** kvc and its case-insensitive descriptor kvci (message tables), kvg (any
** record as value). Exports the prefixes prop_, kv_, kvc_, kvci_ and kvg_.
*/
#ifndef CSUPPORT_PROP_MAP_H
#define CSUPPORT_PROP_MAP_H

#include "csupport/htab.h"
#include "csupport/safe_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv
{
    char *key; /* owned copy */
    safe_string *value; /* owned */
} kv;

typedef struct kvc
{
    char *key; /* owned copy */
    char *value; /* owned copy, or none */
} kvc;

typedef struct kvg
{
    char *key; /* owned copy */
    void *value; /* any record */
    cs_destroy_fn value_destroy; /* frees value when set */
} kvg;

/* A new element with copies of key and text (none = empty); none when out
   of memory. */
kv *kv_new(const char *key, const char *text);
/* A new element with a copy of key and of the string (none = empty). */
kv *kv_new_ss(const char *key, const safe_string *value);
/* Frees the element, its key and value; none does nothing. */
void kv_free(kv *element);
/* Descriptor of kv: keyed by the key text, case-sensitive. */
const type_desc *kv_type(void);

/* A new element with copies of key and value (value may be none). */
kvc *kvc_new(const char *key, const char *value);
/* Frees the element, its key and value; none does nothing. */
void kvc_free(kvc *element);
/* Descriptor of kvc: keyed by the key text, case-sensitive. */
const type_desc *kvc_type(void);
/* Descriptor of kvc keyed by the key text without case. */
const type_desc *kvci_type(void);

/* A new element with a copy of key and the record value (freed by
   value_destroy when set). */
kvg *kvg_new(const char *key, void *value, cs_destroy_fn value_destroy);
/* Frees the element, its key and, with value_destroy, its value. */
void kvg_free(kvg *element);
/* Descriptor of kvg: keyed by the key text, case-sensitive. */
const type_desc *kvg_type(void);

typedef struct prop_map
{
    htab *table; /* 313 buckets of kv */
    int found; /* 1 when the last prop_get_value found its key */
    char *path; /* backing file, or none */
    int last_set_changed; /* the last tracked set added or changed a value */
    int changed; /* a tracked set changed the map since clear/load/save */
    int tracking; /* 1 = sets maintain the two change flags */
} prop_map;

/* A new empty map without backing file or tracking; none when out of memory. */
prop_map *prop_new(void);
/* Frees the map and its entries; none does nothing. */
void prop_free(prop_map *map);
/* Returns the stored copy, or none when it could not be allocated. */
const char *prop_set_path(prop_map *map, const char *path);
/* 1 when the key has a value. */
int prop_has(prop_map *map, const char *key);
/* Sets key to a copy of text (none = empty); with tracking on, the change
   flags record whether the value changed. 0 (map unchanged) when out of
   memory. */
int prop_set(prop_map *map, const char *key, const char *text);
/* As prop_set, with a copy of the string's bytes. */
int prop_set_ss(prop_map *map, const char *key, const safe_string *value);
/* As prop_set, with the decimal value. */
int prop_set_int(prop_map *map, const char *key, int value);
/* Getters: the value stays owned by the map; found records the lookup. */
safe_string *prop_get_value(prop_map *map, const char *key);
/* The value's text; none for a missing key. */
const char *prop_get(prop_map *map, const char *key);
/* The value's text; "" for a missing key. */
const char *prop_get_str(prop_map *map, const char *key);
/* The value read as a decimal number (clamped to int); 0 for a missing key. */
int prop_get_int(prop_map *map, const char *key);
/* Removes every entry and clears changed. */
void prop_clear(prop_map *map);
/* Replaces the entries with copies of other's; 0 when one was lost for want
   of memory. */
int prop_copy(prop_map *map, const prop_map *other);
/* An htab iterator over the kv elements; free with htab_iter_free. */
htab_iter *prop_iter_new(prop_map *map);
/* Replaces the entries with the key="value" lines of the backing file;
   0 when it cannot be opened (the map is then empty) or when an entry was
   lost for want of memory (the others are loaded). */
int prop_load(prop_map *map);
/* Writes every entry to a new file beside the backing file, flushed to disk
   and renamed over it (which keeps its mode); 0 without touching the file
   when a key or value cannot be written in the format (a quote, a line
   break, an '=' in a key) or when the write or the rename fails. */
int prop_save(prop_map *map);

#ifdef __cplusplus
}
#endif

#endif
