/*
** Recurrence of events. Every occurrence is found by counting from the start
** (never by stepping from an earlier, possibly clamped occurrence), so that
** first-from, next, last index and overlap agree with event_rec_step from the
** start.
*/
#include "groupware/event_rec.h"

#include "csupport/bit.h"

#include <limits.h>
#include <stdio.h>

/* The end of an endless series. */
#define SERIES_END_YEAR 6666

static int interval_of(const event_object *event) { return event->rec_interval < 1 ? 1 : event->rec_interval; }

static int mask_of(const event_object *event) { return event->rec_day_mask & 0x7f; }

static s_time time_of(s_datetime value) { return value.time < 0 ? 0 : value.time; }

/* n x interval as a day, month or year count; 0 (and *ok cleared) beyond int32. */
static int32_t scaled(int64_t n, int interval, int *ok)
{
    const int64_t v = n * interval;
    if (v > INT32_MAX || v < INT32_MIN) {
        *ok = 0;
        return 0;
    }
    return (int32_t)v;
}

/* Monday of the day's week. */
static s_date monday_of(s_date day) { return day - (s_date)(s_date_weekday(day) - 1); }

/* Mask days among the weekdays first..last (1 = Monday). */
static int mask_days(int mask, int first, int last)
{
    int count = 0;
    for (int d = first; d <= last; ++d)
        count += (mask >> (d - 1)) & 1;
    return count;
}

static s_datetime weekly_step(const event_object *event, s_datetime from, int n)
{
    const int mask = mask_of(event);
    if (!mask || n < 0)
        return s_datetime_null();
    if (n == 0)
        return from;
    /* The rest of from's week first. */
    const int weekday = s_date_weekday(from.day);
    int counted = 0;
    for (int d = weekday + 1; d <= 7; ++d)
        if ((mask >> (d - 1)) & 1 && ++counted == n)
            return s_datetime_add_days(from, d - weekday);
    const int per_week = bit_count((uint32_t)mask);
    const int64_t r = n - counted;
    const int64_t f = (r - 1) / per_week;
    int g = (int)(r - f * per_week);
    int ok = 1;
    const int32_t weeks = scaled(f + 1, interval_of(event), &ok);
    if (!ok || (int64_t)weeks * 7 > INT32_MAX)
        return s_datetime_null();
    int day = 1;
    for (; day <= 7; ++day)
        if ((mask >> (day - 1)) & 1 && --g == 0)
            break;
    const s_date week = s_date_add_days(monday_of(from.day), weeks * 7);
    return s_datetime_make(s_date_add_days(week, day - 1), from.time, from.zone);
}

s_datetime event_rec_step(const event_object *event, s_datetime from, int n)
{
    if (!event || !from.day)
        return s_datetime_null();
    int ok = 1;
    const int32_t amount = scaled(n, interval_of(event), &ok);
    if (!ok)
        return s_datetime_null();
    switch (event->rec_rule) {
    case EVENT_REC_NONE:
        return n == 0 && s_datetime_equal(from, event->start_date) ? event->start_date : s_datetime_null();
    case EVENT_REC_DAILY:
        return s_datetime_add_days(from, amount);
    case EVENT_REC_WEEKLY:
        return weekly_step(event, from, n);
    case EVENT_REC_MONTHLY:
        return s_datetime_add_months(from, amount);
    case EVENT_REC_YEARLY:
        return s_datetime_add_years(from, amount);
    default:
        return s_datetime_null();
    }
}

s_datetime event_rec_series_end(const event_object *event)
{
    if (!event)
        return s_datetime_null();
    if (event->rec_rule == EVENT_REC_NONE)
        return event->end_date;
    if (s_datetime_valid(event->rec_end_date))
        return event->rec_end_date;
    if (event->rec_count == -1)
        return s_datetime_set(SERIES_END_YEAR, 12, 31, 23, 59, 59, S_ZONE_LOCAL);
    if (event->rec_count == 0)
        return event->end_date;
    /* Stepping the first end itself would lose the day when the end falls on
       another weekday than the start (weekly) or across a clamped month end. */
    const s_datetime last = event_rec_step(event, event->start_date, event->rec_count);
    return s_datetime_valid(last) ? s_datetime_add_ms(last, event_duration(event) * 1000) : last;
}

/* Whole units (days, months, years) from the start to x, rounded up to the
   interval: the index k of the first occurrence on or after that unit. */
static int64_t ceil_div(int64_t units, int interval) { return units <= 0 ? 0 : (units + interval - 1) / interval; }

/* The first occurrence at or after x of a weekly series, with its index. */
static s_datetime weekly_first_from(const event_object *event, s_datetime x, int64_t *index)
{
    const int mask = mask_of(event);
    if (!mask)
        return s_datetime_null();
    const int interval = interval_of(event);
    const s_datetime start = event->start_date;
    const s_date start_monday = monday_of(start.day);
    const s_date x_monday = monday_of(x.day);
    const int64_t w = ((int64_t)x_monday - start_monday) / 7;
    int64_t s = (interval - w % interval) % interval;
    /* In an active week only x's weekday and later can still come; x is not
       before the start, so in the start's own week that covers the start's
       weekday as well. */
    int first = s == 0 ? s_date_weekday(x.day) : 1;
    int day = 0;
    for (int d = first; d <= 7 && !day; ++d)
        if ((mask >> (d - 1)) & 1)
            day = d;
    if (!day) {
        s += interval;
        for (int d = 1; d <= 7 && !day; ++d)
            if ((mask >> (d - 1)) & 1)
                day = d;
    }
    const int64_t result_week = w + s;
    if (result_week * 7 > INT32_MAX)
        return s_datetime_null();
    const s_date result_day = s_date_add_days(start_monday, (int32_t)(result_week * 7 + day - 1));
    const int start_weekday = s_date_weekday(start.day);
    /* The start is occurrence 0 even when its weekday is missing from the mask. */
    const int unlisted_start = !((mask >> (start_weekday - 1)) & 1);
    if (result_week == 0)
        *index = mask_days(mask, start_weekday, day - 1);
    else
        *index = mask_days(mask, start_weekday, 7) + (int64_t)bit_count((uint32_t)mask) * (result_week / interval - 1)
            + mask_days(mask, 1, day - 1);
    *index += unlisted_start;
    return s_datetime_make(result_day, start.time, start.zone);
}

/* The first occurrence at or after x and its index, regardless of the
   series' count and end date. */
static s_datetime first_from_unbounded(const event_object *event, s_datetime x, int64_t *index)
{
    *index = 0;
    const s_datetime start = event->start_date;
    if (!start.day || !x.day)
        return s_datetime_null();
    /* An occurrence on x's own day would begin before x. */
    if (time_of(start) < time_of(x))
        x = s_datetime_make(s_date_add_days(x.day, 1), 0, S_ZONE_LOCAL);
    if (s_datetime_before_eq(x, start))
        return start;
    const int interval = interval_of(event);
    int ys, ms, ds, yx, mx, dx;
    int64_t k = 0; /* a weekly series without days sets none */
    int ok = 1;
    s_datetime result;
    switch (event->rec_rule) {
    case EVENT_REC_NONE:
        return start;
    case EVENT_REC_DAILY:
        k = ceil_div(s_date_diff(start.day, x.day), interval);
        result = s_datetime_add_days(start, scaled(k, interval, &ok));
        break;
    case EVENT_REC_WEEKLY:
        result = weekly_first_from(event, x, &k);
        break;
    case EVENT_REC_MONTHLY:
    case EVENT_REC_YEARLY:
        s_date_split(start.day, &ys, &ms, &ds);
        s_date_split(x.day, &yx, &mx, &dx);
        if (event->rec_rule == EVENT_REC_MONTHLY)
            k = ceil_div((int64_t)(yx - ys) * 12 + (mx - ms) + (dx > ds), interval);
        else
            k = ceil_div((int64_t)(yx - ys) + (mx > ms || (mx == ms && dx > ds)), interval);
        result = event_rec_step(event, start, (int)(k > INT_MAX ? INT_MAX : k));
        /* A clamped day (31st, 29 February) can still fall before x. */
        for (int i = 0; i < 2 && s_datetime_valid(result) && s_datetime_before(result, x); ++i)
            result = event_rec_step(event, start, (int)++k);
        break;
    default:
        return s_datetime_null();
    }
    if (!ok || k > INT_MAX)
        return s_datetime_null();
    *index = k;
    return result;
}

/* 1 when occurrence k starting at `at` lies within the series' count and end date. */
static int within_series(const event_object *event, s_datetime at, int64_t k)
{
    if (!s_datetime_valid(at))
        return 0;
    if (event->rec_count != -1 && k > event->rec_count)
        return 0;
    return !(s_datetime_valid(event->rec_end_date) && s_datetime_after(at, event->rec_end_date));
}

s_datetime event_rec_first_from(const event_object *event, s_datetime x, int *index)
{
    int64_t k = 0;
    s_datetime result = event ? first_from_unbounded(event, x, &k) : s_datetime_null();
    if (!event || !within_series(event, result, k)) {
        result = s_datetime_null();
        k = 0;
    }
    if (index)
        *index = (int)k;
    return result;
}

s_datetime event_rec_next(const event_object *event, s_datetime occurrence)
{
    if (!event || event->rec_rule == EVENT_REC_NONE || !occurrence.day)
        return s_datetime_null();
    const s_datetime q = event_rec_first_from(event, s_datetime_add_ms(occurrence, 1), NULL);
    if (!s_datetime_valid(q) || s_datetime_after(q, event_rec_series_end(event)))
        return s_datetime_null();
    return q;
}

int event_rec_normalize(event_object *event)
{
    if (!event)
        return 0;
    if (s_datetime_valid(event_rec_next(event, event->start_date)))
        return 1;
    event->rec_rule = EVENT_REC_NONE;
    if (event->rec_interval == 0)
        event->rec_interval = 1;
    return 0;
}

int event_rec_last_index(const event_object *event)
{
    if (!event)
        return -1;
    if (!s_datetime_valid(event->rec_end_date))
        return event->rec_count;
    int64_t k = 0;
    const s_datetime found = first_from_unbounded(event, event->rec_end_date, &k);
    if (!s_datetime_valid(found))
        return 0;
    /* found is the first occurrence at or after the end date: unless it
       starts exactly then, the one before it is the last. */
    if (!s_datetime_equal(found, event->rec_end_date))
        --k;
    if (k < 0)
        k = 0;
    if (event->rec_count != -1 && k > event->rec_count)
        k = event->rec_count;
    return (int)k;
}

/* The overlap test of one occurrence with [a, b). */
static int occurrence_overlaps(s_datetime o, int64_t duration_ms, s_datetime a, s_datetime b)
{
    const s_datetime e = s_datetime_add_ms(o, duration_ms);
    return (s_datetime_after_eq(o, a) && s_datetime_before(o, b))
        || (s_datetime_after(e, a) && s_datetime_before_eq(e, b))
        || (s_datetime_before_eq(o, a) && s_datetime_after(e, b));
}

int event_rec_overlaps(const event_object *event, s_datetime start, s_datetime end, int *index)
{
    if (index)
        *index = 0;
    if (!event)
        return 0;
    int64_t k = 0;
    const s_datetime o = first_from_unbounded(event, start, &k);
    if (!s_datetime_valid(o))
        return 0;
    const int64_t duration_ms = event_duration(event) * 1000;
    /* The occurrence before o may have begun before the window and still
       run. When it does not, no earlier one does (they end earlier still);
       when it does, earlier ones may too, and the first of them counts. */
    if (k > 0 && event->rec_rule != EVENT_REC_NONE) {
        int64_t p = k - 1;
        const int last = event_rec_last_index(event);
        if (last != -1 && p > last)
            p = last;
        s_datetime before = event_rec_step(event, event->start_date, (int)p);
        if (within_series(event, before, p) && occurrence_overlaps(before, duration_ms, start, end)) {
            for (; p > 0; --p) {
                before = event_rec_step(event, event->start_date, (int)(p - 1));
                if (!occurrence_overlaps(before, duration_ms, start, end))
                    break;
            }
            if (index)
                *index = (int)p;
            return 1;
        }
    }
    if (!within_series(event, o, k) || !occurrence_overlaps(o, duration_ms, start, end))
        return 0;
    if (index)
        *index = (int)k;
    return 1;
}

int event_is_exdate(const event_object *event, s_datetime date)
{
    if (!event)
        return 0;
    for (const dlist_node *n = event->rec_exdate.next; n != (const dlist_node *)&event->rec_exdate; n = n->next)
        if (((const s_datetime *)n->element)->day == date.day)
            return 1;
    return 0;
}

event_object *event_occurrence_series(const event_object *event, int index)
{
    if (!event || index < 0 || (event->rec_count != -1 && event->rec_count < index))
        return NULL;
    const s_datetime q = event_rec_step(event, event->start_date, index);
    if (!s_datetime_valid(q) || (s_datetime_valid(event->rec_end_date) && s_datetime_after(q, event->rec_end_date)))
        return NULL;
    event_object *copy = event_dup(event);
    if (!copy)
        return NULL;
    if (!s_datetime_equal(q, event->start_date)) {
        const int64_t duration = event_duration(event);
        event_set_start(copy, q);
        copy->end_date = s_datetime_add_ms(q, duration * 1000);
    }
    if (event->rec_count != -1 && index != event->rec_count + 1) {
        copy->rec_end_date = s_datetime_null();
        copy->rec_count = event->rec_count - index;
    }
    event_rec_normalize(copy);
    return copy;
}

int event_rec_dump(const event_object *event)
{
    if (!event)
        return 0;
    int printed = 0;
    char text[32];
    for (s_datetime o = event->start_date; s_datetime_valid(o); o = event_rec_next(event, o)) {
        printf("%02i ---> %s %s%s\n", printed, s_datetime_format(o, text, sizeof text, S_FORMAT_ISO8601),
            s_date_weekday_name(s_date_weekday(o.day)), event_is_exdate(event, o) ? " EXDATE" : "");
        ++printed;
    }
    return printed;
}
