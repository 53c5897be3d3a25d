/*
** Events (backend event_db; tables event, event_participant, event_alarm):
** a single appointment or a recurring series. The recurrence fields keep
** their rules through the setters here: at most one of an end date and a
** repetition count is in force, the weekday mask always holds the start's
** weekday once a start is set, and the interval is never 0 after a rule is
** set. The recurrence operations are in event_rec.h.
** Exports the prefixes event_ and EVENT_REC_.
*/
#ifndef GROUPWARE_EVENT_H
#define GROUPWARE_EVENT_H

#include "groupware/event_alarm.h"
#include "groupware/event_participant.h"
#include "groupware/gw_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recurrence rules. */
#define EVENT_REC_NONE 0
#define EVENT_REC_DAILY 1
#define EVENT_REC_WEEKLY 2
#define EVENT_REC_MONTHLY 3
#define EVENT_REC_YEARLY 4

typedef struct event_object
{
    gw_record record; /* id, folder, stamps, properties */
    int type; /* column type */
    char *summary;
    char *description;
    char *location;
    s_datetime start_date; /* start of the first occurrence; empty when made */
    s_datetime end_date; /* end of the first occurrence; empty when made */
    int all_day; /* nonzero: whole days */
    char *rec_ref_id; /* kept with the series, not interpreted here */
    int rec_rule; /* EVENT_REC_* */
    s_datetime rec_end_date; /* last moment of the series, when valid */
    int rec_count; /* repetitions after the first occurrence; -1 = no count */
    int rec_day_mask; /* weekly: bit (weekday - 1), bit 0 Monday .. bit 6 Sunday */
    int rec_interval; /* every n-th day, week, month or year */
    dlist rec_exdate; /* exception dates (s_datetime_type) */
    int status;
    int priority; /* -1 when made */
    int completed;
    dlist participants; /* event_participant_object entries */
    dlist alarms; /* event_alarm_object entries */
} event_object;

/* A new event: priority -1, rec_count -1, rec_interval 1, empty times; none when out of memory. */
event_object *event_new(void);
/* Frees the event with its lists; none does nothing. */
void event_free(event_object *event);
/* A deep copy (entries keep their ovm_ids); none when out of memory. */
event_object *event_dup(const event_object *event);

/* Text setters: replace the field with a copy (none clears); 0 when out of memory. */
int event_set_summary(event_object *event, const char *text);
int event_set_description(event_object *event, const char *text);
int event_set_location(event_object *event, const char *text);
int event_set_rec_ref_id(event_object *event, const char *text);
/* Text getters: the stored text, or none. */
const char *event_summary(const event_object *event);
const char *event_description(const event_object *event);
const char *event_location(const event_object *event);
const char *event_rec_ref_id(const event_object *event);
/* Stores the type. */
void event_set_type(event_object *event, int type);
/* Stores the status. */
void event_set_status(event_object *event, int status);
/* Stores the priority. */
void event_set_priority(event_object *event, int priority);
/* Stores the completion value. */
void event_set_completed(event_object *event, int completed);
/* The type. */
int event_type(const event_object *event);
/* The status. */
int event_status(const event_object *event);
/* The priority. */
int event_priority(const event_object *event);
/* The completion value. */
int event_completed(const event_object *event);

/* Stores the start and adds its weekday to rec_day_mask. */
void event_set_start(event_object *event, s_datetime start);
/* Stores the end unchanged. */
void event_set_end(event_object *event, s_datetime end);
/* Sets the end to the start plus 1000 ms. */
void event_set_end_after_start(event_object *event);
/* Stores the flag; turning it on moves the start to 00:00:00 of its day and
   the end to the new start plus the days the event spanned (at least 1). */
void event_set_all_day(event_object *event, int flag);
/* Stores the rule; weekly resets the mask to the start's weekday; an interval of 0 becomes 1. */
void event_set_rec_rule(event_object *event, int rule);
/* Stores mask OR the start's weekday bit. */
void event_set_rec_day_mask(event_object *event, int mask);
/* Ignored for -1; else stores the count and empties rec_end_date. */
void event_set_rec_count(event_object *event, int count);
/* Ignored unless valid; else stores the end date and sets rec_count to -1. */
void event_set_rec_end_date(event_object *event, s_datetime end);
/* No end date and no count: an endless series. */
void event_clear_rec_end(event_object *event);
/* Stores the interval. */
void event_set_rec_interval(event_object *event, int interval);
/* Appends a copy of the datetime to the exceptions; 0 when out of memory. */
int event_add_exdate(event_object *event, s_datetime date);
/* The start. */
s_datetime event_start(const event_object *event);
/* The end. */
s_datetime event_end(const event_object *event);
/* The all-day flag. */
int event_all_day(const event_object *event);
/* The rule. */
int event_rec_rule(const event_object *event);
/* The weekday mask. */
int event_rec_day_mask(const event_object *event);
/* The repetition count, -1 for none. */
int event_rec_count(const event_object *event);
/* The end date (empty for none). */
s_datetime event_rec_end_date(const event_object *event);
/* The interval. */
int event_rec_interval(const event_object *event);
/* Seconds from start to end. */
int64_t event_duration(const event_object *event);
/* 1 for a recurring series without count and without a valid end date. */
int event_is_endless(const event_object *event);
/* The weekday bit of a day in rec_day_mask (bit 0 Monday); 0 for no day. */
int event_weekday_bit(s_date day);

/* Takes over the other event's texts, times, rule and lists (see event_rec.h
   for the fields' rules): texts O has, start, end, all-day, rule, interval,
   count when set, mask, end date when valid, the exceptions and alarms that
   E lacks. 0 when out of memory. */
int event_merge(event_object *event, const event_object *other);
/* 0 when equal: texts by byte order, then any difference in the times and
   recurrence fields gives -1, then participants, alarms and exceptions. */
int event_compare(const event_object *a, const event_object *b);

#ifdef __cplusplus
}
#endif

#endif
