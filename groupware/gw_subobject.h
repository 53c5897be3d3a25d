/*
** Sub-objects: the entries that hang below an object (communications and
** addresses of a contact, participants and alarms of an event). Each record
** begins with its ovm_id, 10 random decimal digits given when the entry is
** made and stored in the column ovm_id of the entry's table, so generic code
** reaches the id of any entry through this leading member.
** Exports the prefixes gw_subobject_ and GW_SUBOBJECT_.
*/
#ifndef GROUPWARE_GW_SUBOBJECT_H
#define GROUPWARE_GW_SUBOBJECT_H

#include "csupport/dlist.h"
#include "groupware/dbvh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length of an ovm_id. */
#define GW_SUBOBJECT_ID_DIGITS 10

typedef struct gw_subobject
{
    char *ovm_id; /* owned; every entry has one from the start */
} gw_subobject;

/* Gives the entry a new ovm_id; 0 when out of memory. */
int gw_subobject_init(gw_subobject *entry);
/* Replaces the ovm_id with 10 new digits; 0 when out of memory. */
int gw_subobject_renew_id(gw_subobject *entry);
/* Replaces the ovm_id with a copy of the text (none clears); 0 when out of memory. */
int gw_subobject_set_id(gw_subobject *entry, const char *id);
/* The ovm_id, owned by the entry, or none. */
const char *gw_subobject_id(const gw_subobject *entry);
/* Frees the ovm_id. */
void gw_subobject_deinit(gw_subobject *entry);
/* Target's ovm_id becomes a copy of the source's; 0 when out of memory. */
int gw_subobject_copy_id(gw_subobject *target, const gw_subobject *source);
/* Byte order of the two ovm_ids; a missing one counts as the empty text. */
int gw_subobject_compare_ids(const gw_subobject *a, const gw_subobject *b);
/* Sets the ovm_id from the row's column "ovm_id"; 0 when out of memory. */
int gw_subobject_read_row(gw_subobject *entry, dbvh_row *row);
/* Writes the ovm_id into the row's column "ovm_id" (none as NULL); 0 when out of memory. */
int gw_subobject_write_row(const gw_subobject *entry, dbvh_row *row);
/* The first entry of a list of sub-objects whose ovm_id equals the text, or none. */
void *gw_subobject_list_find(const dlist *list, const char *ovm_id);
/* 0-based position of that entry, -1 when absent. */
int32_t gw_subobject_list_index(const dlist *list, const char *ovm_id);

#ifdef __cplusplus
}
#endif

#endif
