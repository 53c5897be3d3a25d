/*
** Alarms of events.
*/
#include "groupware/event_alarm.h"

#include "groupware/gw_object.h"

/* Keeps the alarms that hang in an event's list, as plain values with owned texts. An alarm can be
   compared with or without its ovm_id, so that the same alarm made twice can still be recognised
   by its fields. The type descriptor at the end wraps freeing, comparing and duplicating for the
   generic list code, so a change to those functions also changes how lists of alarms behave. */
event_alarm_object *event_alarm_new(void)
{
    event_alarm_object *entry = sfl_calloc(sizeof *entry);
    if (!entry)
        return NULL;
    entry->confirmed = s_datetime_null();
    /* Nothing but the entry itself is allocated at this point, so a plain sfl_free is enough on
       failure. */
    if (!gw_subobject_init(&entry->sub)) {
        sfl_free(entry);
        return NULL;
    }
    return entry;
}

void event_alarm_free(event_alarm_object *entry)
{
    if (!entry)
        return;
    sfl_free(entry->type);
    sfl_free(entry->parameters);
    sfl_free(entry->user_id);
    gw_subobject_deinit(&entry->sub);
    sfl_free(entry);
}

event_alarm_object *event_alarm_dup(const event_alarm_object *entry)
{
    if (!entry)
        return NULL;
    event_alarm_object *copy = event_alarm_new();
    if (!copy)
        return NULL;
    copy->start = entry->start;
    copy->trigger = entry->trigger;
    copy->confirmed = entry->confirmed;
    /* The new alarm came with an ovm_id of its own, which is overwritten here with the original's.
       On failure event_alarm_free also releases the texts copied so far. */
    if (!gw_subobject_copy_id(&copy->sub, &entry->sub) || !gw_object_text_set(&copy->type, entry->type)
        || !gw_object_text_set(&copy->parameters, entry->parameters)
        || !gw_object_text_set(&copy->user_id, entry->user_id)) {
        event_alarm_free(copy);
        return NULL;
    }
    return copy;
}

/* Generates a setter and a getter for one text. The getter returns the alarm's own string, valid
   until the field is set again or the alarm is freed. */
#define ALARM_TEXT(field)                                                                                              \
    int event_alarm_set_##field(event_alarm_object *entry, const char *text)                                           \
    {                                                                                                                  \
        return entry ? gw_object_text_set(&entry->field, text) : 0;                                                    \
    }                                                                                                                  \
    const char *event_alarm_##field(const event_alarm_object *entry) { return entry ? entry->field : NULL; }

ALARM_TEXT(type)
ALARM_TEXT(parameters)
ALARM_TEXT(user_id)

void event_alarm_set_start(event_alarm_object *entry, int start)
{
    if (entry)
        entry->start = start;
}

void event_alarm_set_trigger(event_alarm_object *entry, int trigger)
{
    if (entry)
        entry->trigger = trigger;
}

void event_alarm_set_confirmed(event_alarm_object *entry, s_datetime confirmed)
{
    if (entry)
        entry->confirmed = confirmed;
}

int event_alarm_start(const event_alarm_object *entry) { return entry ? entry->start : 0; }

int event_alarm_trigger(const event_alarm_object *entry) { return entry ? entry->trigger : 0; }

s_datetime event_alarm_confirmed(const event_alarm_object *entry)
{
    return entry ? entry->confirmed : s_datetime_null();
}

int event_alarm_compare_fields(const event_alarm_object *a, const event_alarm_object *b)
{
    if (!a || !b)
        return a == b ? 0 : -1;
    /* Gives -1 in both directions, so a start of 5 against 9 and 9 against 5 look alike; the
       result tells equal from different but gives no order. */
    if (a->start != b->start || a->trigger != b->trigger)
        return -1;
    int r = gw_object_text_compare(a->type, b->type);
    if (!r)
        r = gw_object_text_compare(a->parameters, b->parameters);
    if (!r)
        r = gw_object_text_compare(a->user_id, b->user_id);
    return r;
}

int event_alarm_compare(const event_alarm_object *a, const event_alarm_object *b)
{
    if (!a || !b)
        return a == b ? 0 : -1;
    /* The ids decide first, so two alarms with the same fields but different ids differ here while
       event_alarm_compare_fields returns 0 for them. */
    const int r = gw_subobject_compare_ids(&a->sub, &b->sub);
    return r ? r : event_alarm_compare_fields(a, b);
}

static void destroy_entry(void *element) { event_alarm_free(element); }

static int compare_entries(const void *a, const void *b) { return event_alarm_compare(a, b); }

static void *copy_entry(const void *element) { return event_alarm_dup(element); }

/* The initialiser goes by position, so the functions must stay in the order of type_desc's
   members. The descriptor is static, and its address stays valid for the whole run. */
static const type_desc alarm_type
    = { destroy_entry, compare_entries, NULL, copy_entry, NULL, "event_alarm_object", sizeof(event_alarm_object) };

const type_desc *event_alarm_object_type(void) { return &alarm_type; }
