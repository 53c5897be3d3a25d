/*
** Events: fields, the recurrence setters that keep the series' rules, merge
** and compare.
*/
#include "groupware/event.h"

#include "csupport/s_date.h"

/* Holds one appointment or series as a flat struct whose recurrence fields depend on one another.
   Setters for the start, the rule, the mask and the two kinds of series end adjust the related
   fields as they store, so the order of calls matters: start first, then the all-day flag and the
   rule, which read the start, then the mask, which a weekly rule would reset. Merging goes through
   these setters, while duplicating copies the fields directly. The event owns its texts and its
   three lists, and the functions accept a missing event. */
event_object *event_new(void)
{
    event_object *event = sfl_calloc(sizeof *event);
    if (!event)
        return NULL;
    gw_record_init(&event->record);
    event->start_date = event->end_date = event->rec_end_date = s_datetime_null();
    /* The zeroed memory would mean a count of 0 repetitions, which event_is_endless takes as a
       limit; -1 stands for no count. */
    event->rec_count = -1;
    event->rec_interval = 1;
    event->priority = -1;
    /* The lists need their heads set up before any walk or event_free, since a walk ends on coming
       back to the head's own address. */
    dlist_init(&event->rec_exdate, s_datetime_type());
    dlist_init(&event->participants, event_participant_object_type());
    dlist_init(&event->alarms, event_alarm_object_type());
    return event;
}

void event_free(event_object *event)
{
    if (!event)
        return;
    sfl_free(event->summary);
    sfl_free(event->description);
    sfl_free(event->location);
    sfl_free(event->rec_ref_id);
    dlist_deinit(&event->rec_exdate);
    dlist_deinit(&event->participants);
    dlist_deinit(&event->alarms);
    gw_record_deinit(&event->record);
    sfl_free(event);
}

event_object *event_dup(const event_object *event)
{
    if (!event)
        return NULL;
    event_object *copy = event_new();
    if (!copy)
        return NULL;
    /* Plain assignments, because the setters would change the values on the way: event_set_start
       adds to the mask, a weekly rule resets it and event_set_all_day can move the times. */
    copy->type = event->type;
    copy->start_date = event->start_date;
    copy->end_date = event->end_date;
    copy->all_day = event->all_day;
    copy->rec_rule = event->rec_rule;
    copy->rec_end_date = event->rec_end_date;
    copy->rec_count = event->rec_count;
    copy->rec_day_mask = event->rec_day_mask;
    copy->rec_interval = event->rec_interval;
    copy->status = event->status;
    copy->priority = event->priority;
    copy->completed = event->completed;
    /* The first failure stops the chain, and event_free can release the half-filled copy because
       event_new has already set up its lists and zeroed its texts. */
    if (!gw_record_copy(&copy->record, &event->record) || !gw_object_text_set(&copy->summary, event->summary)
        || !gw_object_text_set(&copy->description, event->description)
        || !gw_object_text_set(&copy->location, event->location)
        || !gw_object_text_set(&copy->rec_ref_id, event->rec_ref_id)
        || !dlist_copy(&copy->rec_exdate, &event->rec_exdate) || !dlist_copy(&copy->participants, &event->participants)
        || !dlist_copy(&copy->alarms, &event->alarms)) {
        event_free(copy);
        return NULL;
    }
    return copy;
}

/* Generates a setter and a getter for one text field. The getter hands out the event's own string,
   so the pointer must not be used after the next set of that field or after event_free. */
#define EVENT_TEXT(field)                                                                                              \
    int event_set_##field(event_object *event, const char *text)                                                       \
    {                                                                                                                  \
        return event ? gw_object_text_set(&event->field, text) : 0;                                                    \
    }                                                                                                                  \
    const char *event_##field(const event_object *event) { return event ? event->field : NULL; }

/* Generates a setter that stores without a check and a getter. A missing event reads as 0, even
   for priority, where a new event holds -1. */
#define EVENT_INT(field)                                                                                               \
    void event_set_##field(event_object *event, int value)                                                             \
    {                                                                                                                  \
        if (event)                                                                                                     \
            event->field = value;                                                                                      \
    }                                                                                                                  \
    int event_##field(const event_object *event) { return event ? event->field : 0; }

EVENT_TEXT(summary)
EVENT_TEXT(description)
EVENT_TEXT(location)
EVENT_TEXT(rec_ref_id)
EVENT_INT(type)
EVENT_INT(status)
EVENT_INT(priority)
EVENT_INT(completed)

int event_weekday_bit(s_date day) { return day ? 1 << (s_date_weekday(day) - 1) : 0; }

void event_set_start(event_object *event, s_datetime start)
{
    if (!event)
        return;
    event->start_date = start;
    /* The bit is added and the earlier ones stay: moving a start from Monday (1) to Wednesday (4)
       leaves the mask at 5. */
    event->rec_day_mask |= event_weekday_bit(start.day);
}

void event_set_end(event_object *event, s_datetime end)
{
    if (event)
        event->end_date = end;
}

/* Works from the start as it is now, so the start must be set first; a later change of the start
   does not move the end along. */
void event_set_end_after_start(event_object *event)
{
    if (event)
        event->end_date = s_datetime_add_ms(event->start_date, 1000);
}

/* Acts only when the flag changes, so repeating the same value leaves the times alone, and turning
   it off keeps the times as they are. */
void event_set_all_day(event_object *event, int flag)
{
    if (!event || event->all_day == flag)
        return;
    event->all_day = flag;
    if (!flag || !event->start_date.day)
        return;
    /* Without an end the event spans its one day. */
    int32_t days = event->end_date.day ? s_date_diff(event->start_date.day, event->end_date.day) : 0;
    /* An event within one day has a difference of 0 and would end where it starts. From the 3rd at
       10:00 to the 5th at 12:00 the difference is 2, giving the 3rd to the 5th, both at 00:00. */
    if (days == 0)
        days = 1;
    event->start_date = s_datetime_make(event->start_date.day, 0, event->start_date.zone);
    event->end_date = s_datetime_add_days(event->start_date, days);
}

void event_set_rec_rule(event_object *event, int rule)
{
    if (!event)
        return;
    event->rec_rule = rule;
    /* A weekly rule drops earlier mask bits, so a mask with further weekdays has to be set after
       the rule. */
    if (rule == EVENT_REC_WEEKLY)
        event->rec_day_mask = event_weekday_bit(event->start_date.day);
    if (event->rec_interval == 0)
        event->rec_interval = 1;
}

void event_set_rec_day_mask(event_object *event, int mask)
{
    if (event)
        event->rec_day_mask = mask | event_weekday_bit(event->start_date.day);
}

void event_set_rec_count(event_object *event, int count)
{
    /* -1 does not remove a count; event_clear_rec_end does that. A count of 0 is stored and limits
       the series. */
    if (!event || count == -1)
        return;
    event->rec_end_date = s_datetime_null();
    event->rec_count = count;
}

void event_set_rec_end_date(event_object *event, s_datetime end)
{
    /* An empty end date leaves an existing count in force. When both a count and a valid end date
       are set, the later call wins. */
    if (!event || !s_datetime_valid(end))
        return;
    event->rec_end_date = end;
    event->rec_count = -1;
}

void event_clear_rec_end(event_object *event)
{
    if (!event)
        return;
    event->rec_end_date = s_datetime_null();
    event->rec_count = -1;
}

void event_set_rec_interval(event_object *event, int interval)
{
    if (event)
        event->rec_interval = interval;
}

int event_add_exdate(event_object *event, s_datetime date)
{
    if (!event)
        return 0;
    s_datetime *copy = s_datetime_dup(date);
    if (!copy)
        return 0;
    /* The list owns the copy once it is appended; until then it has to be freed here. Duplicates
       are not looked for, so event_merge tests for them before calling. */
    if (!dlist_append(&event->rec_exdate, copy)) {
        s_datetime_free(copy);
        return 0;
    }
    return 1;
}

s_datetime event_start(const event_object *event) { return event ? event->start_date : s_datetime_null(); }

s_datetime event_end(const event_object *event) { return event ? event->end_date : s_datetime_null(); }

int event_all_day(const event_object *event) { return event ? event->all_day : 0; }

int event_rec_rule(const event_object *event) { return event ? event->rec_rule : 0; }

int event_rec_day_mask(const event_object *event) { return event ? event->rec_day_mask : 0; }

int event_rec_count(const event_object *event) { return event ? event->rec_count : -1; }

s_datetime event_rec_end_date(const event_object *event) { return event ? event->rec_end_date : s_datetime_null(); }

int event_rec_interval(const event_object *event) { return event ? event->rec_interval : 1; }

/* An end made by event_set_end_after_start gives 1, as its 1000 ms are one second. */
int64_t event_duration(const event_object *event)
{
    return event ? s_datetime_diff_secs(event->start_date, event->end_date) : 0;
}

int event_is_endless(const event_object *event)
{
    return event && event->rec_rule != EVENT_REC_NONE && event->rec_count == -1
        && !s_datetime_valid(event->rec_end_date);
}

/* The same datetime to the millisecond (zones are not compared). */
static int same_datetime(s_datetime a, s_datetime b) { return a.day == b.day && a.time == b.time; }

static int same_alarm_fields(const void *a, const void *b) { return event_alarm_compare_fields(a, b); }

/* Type, status, priority, completed, rec_ref_id and the participants stay as they are in event. A
   return of 0 can come after some fields have already been taken over. */
int event_merge(event_object *event, const event_object *other)
{
    if (!event || !other)
        return 0;
    /* Going on would hand the text setter the very string it is replacing. */
    if (event == other)
        return 1;
    if ((other->summary && !gw_object_text_set(&event->summary, other->summary))
        || (other->description && !gw_object_text_set(&event->description, other->description))
        || (other->location && !gw_object_text_set(&event->location, other->location)))
        return 0;
    /* The start goes first because the all-day flag and the rule are worked out from it. */
    event_set_start(event, other->start_date);
    event_set_end(event, other->end_date);
    event_set_all_day(event, other->all_day);
    event_set_rec_rule(event, other->rec_rule);
    event_set_rec_interval(event, other->rec_interval);
    event_set_rec_count(event, other->rec_count);
    /* Replaces the mask instead of adding to it: event_set_start has kept the bits of the old
       series, and those must not carry over. */
    event->rec_day_mask = other->rec_day_mask | event_weekday_bit(event->start_date.day);
    /* Comes after the count, so a valid end date takes its place. If other has neither, event
       keeps its own limit. */
    event_set_rec_end_date(event, other->rec_end_date);
    for (const dlist_node *n = other->rec_exdate.next; n != (const dlist_node *)&other->rec_exdate; n = n->next)
        if (!dlist_contains(&event->rec_exdate, n->element) && !event_add_exdate(event, *(s_datetime *)n->element))
            return 0;
    for (const dlist_node *n = other->alarms.next; n != (const dlist_node *)&other->alarms; n = n->next) {
        const event_alarm_object *alarm = n->element;
        if (dlist_find_with(&event->alarms, alarm, same_alarm_fields))
            continue;
        event_alarm_object *copy = event_alarm_dup(alarm);
        if (!copy)
            return 0;
        if (!dlist_append(&event->alarms, copy)) {
            event_alarm_free(copy);
            return 0;
        }
    }
    return 1;
}

/* Meant for testing equality: differing times or recurrence fields give -1 whichever way round the
   events are passed, so the result cannot be used for sorting. Type, status, priority, completed,
   rec_ref_id and the record are not looked at. */
int event_compare(const event_object *a, const event_object *b)
{
    if (!a || !b)
        return a == b ? 0 : -1;
    int r = gw_object_text_compare(a->summary, b->summary);
    if (!r)
        r = gw_object_text_compare(a->description, b->description);
    if (!r)
        r = gw_object_text_compare(a->location, b->location);
    if (r)
        return r;
    if (!same_datetime(a->start_date, b->start_date) || !same_datetime(a->end_date, b->end_date)
        || a->all_day != b->all_day || a->rec_rule != b->rec_rule || a->rec_count != b->rec_count
        || a->rec_day_mask != b->rec_day_mask || a->rec_interval != b->rec_interval
        || !same_datetime(a->rec_end_date, b->rec_end_date))
        return -1;
    r = dlist_compare(&a->participants, &b->participants);
    if (!r)
        r = dlist_compare(&a->alarms, &b->alarms);
    if (!r)
        r = dlist_compare(&a->rec_exdate, &b->rec_exdate);
    return r;
}
