/*
** Recurrence operations of events: stepping along the rule, the end of a
** series, the next occurrence, the first occurrence at or after a time, the
** last index, overlap with a window, exception dates, cutting a series and
** the diagnostic listing.
**
** Occurrence 0 is the start; occurrence k lies k steps of the rule after the
** start, so a monthly series on the 31st keeps the 31st in every month that
** has one. A series with rec_count n has the occurrences 0 to n. Exception
** dates are not skipped here: callers test event_is_exdate on what they get.
** An interval below 1 counts as 1.
** Exports the prefix event_rec_, and event_is_exdate and
** event_occurrence_series.
*/
#ifndef GROUPWARE_EVENT_REC_H
#define GROUPWARE_EVENT_REC_H

#include "groupware/event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The datetime n steps of the event's rule after from: days, mask weekdays,
   months (day clamped to the month) or years (29 February becomes the 28th);
   empty for no rule (unless n is 0 and from is the start) or an unknown one. */
s_datetime event_rec_step(const event_object *event, s_datetime from, int n);
/* The end of the last occurrence; 6666-12-31 23:59:59 for an endless series. */
s_datetime event_rec_series_end(const event_object *event);
/* The first occurrence after the given time, counted from the start; empty
   after the last occurrence and for a single event. */
s_datetime event_rec_next(const event_object *event, s_datetime occurrence);
/* Drops a rule that yields no second occurrence: returns 0 then, else 1. */
int event_rec_normalize(event_object *event);
/* The first occurrence starting at or after x, with its index when asked;
   empty when there is none within the series' end. A single event answers
   its start. */
s_datetime event_rec_first_from(const event_object *event, s_datetime x, int *index);
/* Index of the last occurrence starting at or before rec_end_date; without an
   end date rec_count (-1 for an endless series). */
int event_rec_last_index(const event_object *event);
/* 1 when an occurrence overlaps the window [start, end), with the index of
   the first such occurrence when asked; else 0. */
int event_rec_overlaps(const event_object *event, s_datetime start, s_datetime end, int *index);
/* 1 when an exception date lies on the day of the datetime. */
int event_is_exdate(const event_object *event, s_datetime date);
/* A new event: the series cut so that it starts at occurrence index (count
   reduced accordingly); none past the series' end or when out of memory. */
event_object *event_occurrence_series(const event_object *event, int index);
/* Prints every occurrence ("%02i ---> <date> <weekday>[ EXDATE]") to standard
   output; returns the number printed. */
int event_rec_dump(const event_object *event);

#ifdef __cplusplus
}
#endif

#endif
