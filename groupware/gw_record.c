/*
** The record object shared by contacts, notes and events.
*/
#include "groupware/gw_record.h"

/* Keeps the fields that follow the base object in a record. The record owns its texts, which are
   replaced through gw_object_text_set, while the two times are plain values. gw_record_init has to
   run before any setter, because a setter frees the pointer it finds. */
void gw_record_init(gw_record *record)
{
    if (!record)
        return;
    gw_object_init(&record->base);
    record->folder_id = record->categories = record->deleted = NULL;
    record->creation_user_id = record->modify_user_id = NULL;
    record->creation_ts = record->modify_ts = s_datetime_null();
}

void gw_record_deinit(gw_record *record)
{
    if (!record)
        return;
    /* The pointers are cleared after the frees, so a second call frees nothing twice. The record's
       own memory and its two times are left alone. */
    sfl_free(record->folder_id);
    sfl_free(record->categories);
    sfl_free(record->deleted);
    sfl_free(record->creation_user_id);
    sfl_free(record->modify_user_id);
    record->folder_id = record->categories = record->deleted = NULL;
    record->creation_user_id = record->modify_user_id = NULL;
    gw_object_deinit(&record->base);
}

int gw_record_copy(gw_record *target, const gw_record *source)
{
    if (!target || !source)
        return 0;
    if (target == source)
        return 1;
    target->creation_ts = source->creation_ts;
    target->modify_ts = source->modify_ts;
    /* The chain stops at the first copy that fails: the times and the fields before it are then
       already the source's, the later ones still the target's. */
    return gw_object_copy(&target->base, &source->base) && gw_object_text_set(&target->folder_id, source->folder_id)
        && gw_object_text_set(&target->categories, source->categories)
        && gw_object_text_set(&target->deleted, source->deleted)
        && gw_object_text_set(&target->creation_user_id, source->creation_user_id)
        && gw_object_text_set(&target->modify_user_id, source->modify_user_id);
}

/* The argument names both the struct member and the function pair: RECORD_TEXT(deleted) defines
   gw_record_set_deleted and gw_record_deleted. */
#define RECORD_TEXT(field)                                                                                             \
    int gw_record_set_##field(gw_record *record, const char *text)                                                     \
    {                                                                                                                  \
        return record ? gw_object_text_set(&record->field, text) : 0;                                                  \
    }                                                                                                                  \
    const char *gw_record_##field(const gw_record *record) { return record ? record->field : NULL; }

/* A further text field also needs its place in gw_record_init, gw_record_deinit and
   gw_record_copy, or it would start undefined, leak or be missing from copies. */
RECORD_TEXT(folder_id)
RECORD_TEXT(categories)
RECORD_TEXT(deleted)
RECORD_TEXT(creation_user_id)
RECORD_TEXT(modify_user_id)

void gw_record_set_creation_ts(gw_record *record, s_datetime value)
{
    if (record)
        record->creation_ts = value;
}

void gw_record_set_modify_ts(gw_record *record, s_datetime value)
{
    if (record)
        record->modify_ts = value;
}

s_datetime gw_record_creation_ts(const gw_record *record) { return record ? record->creation_ts : s_datetime_null(); }

s_datetime gw_record_modify_ts(const gw_record *record) { return record ? record->modify_ts : s_datetime_null(); }
