/*
** Alarms of an event (table event_alarm). The meaning of start, trigger and
** type is the server's; they are stored and compared only.
** Exports the prefix event_alarm_.
*/
#ifndef GROUPWARE_EVENT_ALARM_H
#define GROUPWARE_EVENT_ALARM_H

#include "csupport/s_date.h"
#include "groupware/gw_subobject.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct event_alarm_object
{
    gw_subobject sub; /* ovm_id */
    int start; /* column start */
    int trigger; /* column trigger */
    char *type; /* column type */
    char *parameters; /* column parameters */
    char *user_id; /* column user_id */
    s_datetime confirmed; /* column confirmed; empty when made */
} event_alarm_object;

/* A new alarm with a fresh ovm_id; none when out of memory. */
event_alarm_object *event_alarm_new(void);
/* Frees the alarm; none does nothing. */
void event_alarm_free(event_alarm_object *entry);
/* A copy keeping the ovm_id; none when out of memory. */
event_alarm_object *event_alarm_dup(const event_alarm_object *entry);
/* Text setters: replace the field with a copy (none clears); 0 when out of memory. */
int event_alarm_set_type(event_alarm_object *entry, const char *text);
int event_alarm_set_parameters(event_alarm_object *entry, const char *text);
int event_alarm_set_user_id(event_alarm_object *entry, const char *text);
/* Text getters: the stored text, or none. */
const char *event_alarm_type(const event_alarm_object *entry);
const char *event_alarm_parameters(const event_alarm_object *entry);
const char *event_alarm_user_id(const event_alarm_object *entry);
/* Stores the start value. */
void event_alarm_set_start(event_alarm_object *entry, int start);
/* Stores the trigger value. */
void event_alarm_set_trigger(event_alarm_object *entry, int trigger);
/* Stores the confirmation time. */
void event_alarm_set_confirmed(event_alarm_object *entry, s_datetime confirmed);
/* The start value. */
int event_alarm_start(const event_alarm_object *entry);
/* The trigger value. */
int event_alarm_trigger(const event_alarm_object *entry);
/* The confirmation time (empty for none). */
s_datetime event_alarm_confirmed(const event_alarm_object *entry);
/* ovm_id; then a different start or trigger gives -1; then type, parameters
   and user_id by byte order. confirmed is not compared. */
int event_alarm_compare(const event_alarm_object *a, const event_alarm_object *b);
/* The same compare without the ovm_id (the event merge's test for an equal alarm). */
int event_alarm_compare_fields(const event_alarm_object *a, const event_alarm_object *b);
/* The descriptor "event_alarm_object": destroy, compare, deep copy. */
const type_desc *event_alarm_object_type(void);

#ifdef __cplusplus
}
#endif

#endif
