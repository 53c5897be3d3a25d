/*
** Participants of an event (table event_participant). The type and
** preferred texts are the server's; they are stored and compared only.
** Exports the prefix event_participant_.
*/
#ifndef GROUPWARE_EVENT_PARTICIPANT_H
#define GROUPWARE_EVENT_PARTICIPANT_H

#include "groupware/gw_subobject.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct event_participant_object
{
    gw_subobject sub; /* ovm_id */
    char *type; /* column type */
    char *value; /* column value */
    char *name; /* column name */
    char *preferred; /* column preferred */
} event_participant_object;

/* A new participant with a fresh ovm_id; none when out of memory. */
event_participant_object *event_participant_new(void);
/* Frees the participant; none does nothing. */
void event_participant_free(event_participant_object *entry);
/* A copy keeping the ovm_id; none when out of memory. */
event_participant_object *event_participant_dup(const event_participant_object *entry);
/* Text setters: replace the field with a copy (none clears); 0 when out of memory. */
int event_participant_set_type(event_participant_object *entry, const char *text);
int event_participant_set_value(event_participant_object *entry, const char *text);
int event_participant_set_name(event_participant_object *entry, const char *text);
int event_participant_set_preferred(event_participant_object *entry, const char *text);
/* Text getters: the stored text, or none. */
const char *event_participant_type(const event_participant_object *entry);
const char *event_participant_value(const event_participant_object *entry);
const char *event_participant_name(const event_participant_object *entry);
const char *event_participant_preferred(const event_participant_object *entry);
/* ovm_id, then type, value, name and preferred by byte order (missing = empty). */
int event_participant_compare(const event_participant_object *a, const event_participant_object *b);
/* The descriptor "event_participant_object": destroy, compare, deep copy. */
const type_desc *event_participant_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
