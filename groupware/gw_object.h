/*
** The base object that begins every groupware object (group, groupware user,
** folder, contact, note, event): a reference count, the object's id and a
** property map of free name/value pairs made on first use. Object ids are
** 32 random decimal digits unless a fixed name is assigned.
**
** Beside it the two text helpers every kind uses: a setter that stores its
** own copy, and the byte-order compare in which a missing text counts as
** the empty one.
** Exports the prefixes gw_object_ and GW_OBJECT_.
*/
#ifndef GROUPWARE_GW_OBJECT_H
#define GROUPWARE_GW_OBJECT_H

#include "csupport/prop_map.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length of a generated object id. */
#define GW_OBJECT_ID_DIGITS 32

typedef struct gw_object
{
    int ref_count; /* 1 when made; nothing in this layer changes it */
    char *id; /* owned, or none until assigned or generated */
    prop_map *properties; /* made on first use, or none */
} gw_object;

/* Reference count 1, no id, no properties. */
void gw_object_init(gw_object *object);
/* Frees the id and the property map. */
void gw_object_deinit(gw_object *object);
/* Target's id becomes a copy of the source's; its map copies the source's
   entries, or is freed when the source has none. 0 when out of memory. */
int gw_object_copy(gw_object *target, const gw_object *source);
/* Replaces the id with 32 new random digits; 0 when out of memory. */
int gw_object_new_id(gw_object *object);
/* Replaces the id with a copy of the text (none clears it); 0 when out of memory. */
int gw_object_set_id(gw_object *object, const char *id);
/* The id, owned by the object, or none. */
const char *gw_object_id(const gw_object *object);
/* Sets a property, making the map on first use; 0 when out of memory. */
int gw_object_set_property(gw_object *object, const char *name, const char *text);
/* Removes a property; a removal marks the map as changed. 1 when one was removed. */
int gw_object_remove_property(gw_object *object, const char *name);
/* The property's text, owned by the map, or none. */
const char *gw_object_property(const gw_object *object, const char *name);

/* Frees *slot and stores a copy of text there (none stays none). 0 when out
   of memory; *slot is then unchanged. */
int gw_object_text_set(char **slot, const char *text);
/* Byte order of two texts; a missing text counts as the empty text. */
int gw_object_text_compare(const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#endif
