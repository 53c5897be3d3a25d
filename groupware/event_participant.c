/*
** Participants of events.
*/
#include "groupware/event_participant.h"

#include "groupware/gw_object.h"

/* Builds, copies, compares and frees event participants, each a sub-object with an id and four
   text fields. An entry owns its texts: the setters store copies, the getters lend the stored
   pointer, and event_participant_free releases the texts together with the id part. The descriptor
   at the end wraps free, compare and dup in untyped callbacks, so generic containers handle
   entries by the same rules as direct callers. */
event_participant_object *event_participant_new(void)
{
    event_participant_object *entry = sfl_calloc(sizeof *entry);
    if (entry && !gw_subobject_init(&entry->sub)) {
        /* No text is set yet at this point, so releasing the bare struct is enough. */
        sfl_free(entry);
        return NULL;
    }
    return entry;
}

void event_participant_free(event_participant_object *entry)
{
    if (!entry)
        return;
    sfl_free(entry->type);
    sfl_free(entry->value);
    sfl_free(entry->name);
    sfl_free(entry->preferred);
    gw_subobject_deinit(&entry->sub);
    sfl_free(entry);
}

event_participant_object *event_participant_dup(const event_participant_object *entry)
{
    if (!entry)
        return NULL;
    event_participant_object *copy = event_participant_new();
    /* The copy starts with a fresh id that gw_subobject_copy_id replaces. The chain stops at the
       first failure, and the half-filled copy can go through event_participant_free because fields
       not reached are still NULL. */
    if (copy
        && (!gw_subobject_copy_id(&copy->sub, &entry->sub) || !gw_object_text_set(&copy->type, entry->type)
            || !gw_object_text_set(&copy->value, entry->value) || !gw_object_text_set(&copy->name, entry->name)
            || !gw_object_text_set(&copy->preferred, entry->preferred))) {
        event_participant_free(copy);
        return NULL;
    }
    return copy;
}

/* The argument names both the struct member and the two functions, so it must be spelled exactly
   like the member. A setter also returns 0 for a missing entry. */
#define PARTICIPANT_TEXT(field)                                                                                        \
    int event_participant_set_##field(event_participant_object *entry, const char *text)                               \
    {                                                                                                                  \
        return entry ? gw_object_text_set(&entry->field, text) : 0;                                                    \
    }                                                                                                                  \
    const char *event_participant_##field(const event_participant_object *entry) { return entry ? entry->field : NULL; }

PARTICIPANT_TEXT(type)
PARTICIPANT_TEXT(value)
PARTICIPANT_TEXT(name)
PARTICIPANT_TEXT(preferred)

int event_participant_compare(const event_participant_object *a, const event_participant_object *b)
{
    if (!a || !b)
        return a == b ? 0 : -1;
    /* Ids decide first: a duplicate compares equal to its source, while separately created entries
       with the same texts but different ids do not. */
    int r = gw_subobject_compare_ids(&a->sub, &b->sub);
    if (!r)
        r = gw_object_text_compare(a->type, b->type);
    if (!r)
        r = gw_object_text_compare(a->value, b->value);
    if (!r)
        r = gw_object_text_compare(a->name, b->name);
    if (!r)
        r = gw_object_text_compare(a->preferred, b->preferred);
    return r;
}

static void destroy_entry(void *element) { event_participant_free(element); }

static int compare_entries(const void *a, const void *b) { return event_participant_compare(a, b); }

static void *copy_entry(const void *element) { return event_participant_dup(element); }

static const type_desc participant_type = { destroy_entry, compare_entries, NULL, copy_entry, NULL,
    "event_participant_object", sizeof(event_participant_object) };

const type_desc *event_participant_object_type(void) { return &participant_type; }
