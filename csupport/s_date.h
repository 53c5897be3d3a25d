/*
** Dates and times: the day number s_date (Julian Day Number, 2440588 =
** 1970-01-01), the time of day s_time in milliseconds, and s_datetime with a
** zone marker; calendar steps with the day clamped to the month's length,
** local/UTC conversion through the C runtime, ISO 8601 and RFC 822 texts and
** the formatters of packed date (yyyymmdd) and time (hhmmsscc) numbers.
** Exports the prefixes s_date_, s_time_, s_datetime_, packed_, seconds_,
** time_text_ and duration_text_.
*/
#ifndef CSUPPORT_S_DATE_H
#define CSUPPORT_S_DATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t s_date; /* 0 = no date */
typedef int32_t s_time; /* 0..86399999 ms; -1 = no time */

#define S_ZONE_LOCAL (-1)
#define S_ZONE_UTC 2
#define S_FORMAT_ISO8601 1
#define S_FORMAT_RFC822 2

typedef struct s_datetime
{
    s_time time; /* time of day */
    s_date day; /* day number */
    int32_t zone; /* S_ZONE_LOCAL or S_ZONE_UTC */
} s_datetime;

/* Day numbers. */
/* The day number of the date (a year below 100 counts from 1900); 0 for no
   such date. */
s_date s_date_new(int year, int month, int day);
/* s_date_new with the arguments in month, year, day order. */
s_date s_date_from_mdy(int month, int year, int day);
/* Year, month and day of the day number (0s for no date); any pointer may
   be none. */
void s_date_split(s_date date, int *year, int *month, int *day);
/* The year of the day number; 0 for no date. */
int s_date_year(s_date date);
/* The month 1..12; 0 for no date. */
int s_date_month(s_date date);
/* The day of the month 1..31; 0 for no date. */
int s_date_mday(s_date date);
/* The weekday 1 (Monday) .. 7 (Sunday). */
int s_date_weekday(s_date date);
/* "Mon" .. "Sun" for 1..7; "" otherwise. */
const char *s_date_weekday_name(int weekday);
/* The day of the year from 1; 0 for no date. */
int s_date_yday(s_date date);
/* 1 for a Gregorian leap year. */
int s_date_is_leap(int year);
/* Days in the date's month; 0 for no date. */
int s_date_month_days(s_date date);
/* Days in the date's year (365 or 366). */
int s_date_year_days(s_date date);
/* The date n days later (earlier for negative n). */
s_date s_date_add_days(s_date date, int32_t n);
/* Days from first to second (negative when second is earlier), clamped to
   int32_t. */
int32_t s_date_diff(s_date first, s_date second);
/* The date n months later, the day clamped to the new month's length; 0 for
   no date. */
s_date s_date_add_months(s_date date, int32_t n);
/* The date n years later, 29 February clamped to 28; 0 for no date. */
s_date s_date_add_years(s_date date, int32_t n);
/* Today's local date. */
s_date s_date_today(void);
/* The latest day on or before date whose weekday is first_weekday (1..7);
   date itself for no date or another first_weekday. */
s_date s_date_week_start(s_date date, int first_weekday);
/* "yyyy-mm-dd" into buffer for S_FORMAT_ISO8601, empty for anything else;
   buffer. */
char *s_date_format(s_date date, char *buffer, size_t size, int format);
/* The date of an ISO 8601 "yyyy-mm-dd" text; 0 for anything else. */
s_date s_date_parse(const char *text, int format);

/* Times of day. */
/* The time of day; -1 for an invalid time. */
s_time s_time_new(int hour, int minute, int second);
/* The time of day with milliseconds; -1 for an invalid time. */
s_time s_time_new_ms(int hour, int minute, int second, int ms);
/* 1 for hours 0..23, minutes and seconds 0..59, milliseconds 0..999. */
int s_time_valid(int hour, int minute, int second, int ms);
/* The time of seconds after midnight (0..86399); -1 otherwise. */
s_time s_time_from_seconds(int32_t seconds);
/* The local time of day now. */
s_time s_time_now(void);
/* The hour; 0 for no time. */
int s_time_hour(s_time time);
/* The minute; 0 for no time. */
int s_time_minute(s_time time);
/* The second; 0 for no time. */
int s_time_second(s_time time);
/* The millisecond; 0 for no time. */
int s_time_ms(s_time time);
/* The time n milliseconds later, wrapping around midnight. */
s_time s_time_add_ms(s_time time, int32_t n);
/* Milliseconds from first to second (no time counts as midnight). */
int32_t s_time_diff(s_time first, s_time second);
/* "hh:mm:ss" into buffer for S_FORMAT_ISO8601, empty for anything else or
   no time; buffer. */
char *s_time_format(s_time time, char *buffer, size_t size, int format);
/* The time of an ISO 8601 "hh:mm:ss" text; -1 for anything else. */
s_time s_time_parse(const char *text, int format);

/* Date and time. */
/* A date and time in the zone; an invalid part is no date or no time. */
s_datetime s_datetime_set(int year, int month, int day, int hour, int minute, int second, int zone);
/* As s_datetime_set, with milliseconds. */
s_datetime s_datetime_set_ms(int year, int month, int day, int hour, int minute, int second, int ms, int zone);
/* The value of day, time and zone as given. */
s_datetime s_datetime_make(s_date day, s_time time, int zone);
/* The value without date and time (local zone). */
s_datetime s_datetime_null(void);
/* The local date and time now, with milliseconds. */
s_datetime s_datetime_now(void);
/* A new zeroed record (free with s_datetime_free); none when out of memory. */
s_datetime *s_datetime_new(void);
/* A new record holding value; none when out of memory. */
s_datetime *s_datetime_dup(s_datetime value);
/* Frees a record of s_datetime_new or s_datetime_dup; none does nothing. */
void s_datetime_free(s_datetime *value);
/* value n days later; the time stays. */
s_datetime s_datetime_add_days(s_datetime value, int32_t n);
/* value n months later (day clamped); the time stays. */
s_datetime s_datetime_add_months(s_datetime value, int32_t n);
/* value n years later (day clamped); the time stays. */
s_datetime s_datetime_add_years(s_datetime value, int32_t n);
/* value ms milliseconds later, carried into the day. */
s_datetime s_datetime_add_ms(s_datetime value, int64_t ms);
/* Seconds from first to second, zones not converted. */
int64_t s_datetime_diff_secs(s_datetime first, s_datetime second);
/* 1 when a and b name the same day and time (zones not compared). */
int s_datetime_equal(s_datetime a, s_datetime b);
/* 1 when a comes before b (zones not compared). */
int s_datetime_before(s_datetime a, s_datetime b);
/* 1 when a comes after b (zones not compared). */
int s_datetime_after(s_datetime a, s_datetime b);
/* 1 when a comes before b or equals it. */
int s_datetime_before_eq(s_datetime a, s_datetime b);
/* 1 when a comes after b or equals it. */
int s_datetime_after_eq(s_datetime a, s_datetime b);
/* 1 when the value has both a date and a time. */
int s_datetime_valid(s_datetime value);
/* s_date_week_start of the value's day. */
s_date s_datetime_week_start(s_datetime value, int first_weekday);
/* The local value of an ISO 8601 "yyyy-mm-ddThh:mm:ss" text; the null value
   for anything else. */
s_datetime s_datetime_parse(const char *text, int format);
/* ISO 8601 "yyyy-mm-ddThh:mm:ss" or RFC 822 (local values only, with their
   offset) into buffer; empty for an invalid value or format; buffer. */
char *s_datetime_format(s_datetime value, char *buffer, size_t size, int format);
/* A local value converted to UTC by the C runtime's zone rules; UTC values
   unchanged. */
s_datetime s_datetime_to_utc(s_datetime value);
/* A UTC value converted to local time; local values unchanged. */
s_datetime s_datetime_to_local(s_datetime value);
/* Seconds since 1970-01-01 00:00 UTC, negative before it. */
int64_t s_datetime_to_unix(s_datetime value);
/* The value of seconds since 1970-01-01 00:00 UTC, in UTC or (S_ZONE_LOCAL)
   local time. */
s_datetime s_datetime_from_unix(int64_t seconds, int zone);

/* Packed numbers: dates yyyymmdd, times hhmmsscc (hundredths). The forms
   without a buffer write into a static one that the next call overwrites. */
/* "hh:mm:ss" of a packed time. */
const char *packed_time_text(long time);
/* "dd.mm.yyyy" of a packed date. */
const char *packed_date_text(long date);
/* "dd.mm.yyyy hh:mm:ss" of a packed date and time. */
const char *packed_datetime_text(long date, long time);
/* As packed_datetime_text, into the caller's buffer; buffer. */
char *packed_datetime_text_buf(long date, long time, char *buffer, size_t size);
/* "yyyy-mm-ddThh:mm:ss" of a packed date and time. */
const char *packed_datetime_iso(long date, long time);
/* As packed_datetime_iso, into the caller's buffer; buffer. */
char *packed_datetime_iso_buf(long date, long time, char *buffer, size_t size);
/* "yyyy-mm-dd" of a packed date. */
const char *packed_date_iso(long date);
/* The packed date of the text before the first blank (the forms of
   sfl_date_text_to_packed); 0 when it is none. */
long packed_date_parse(const char *text);
/* The packed time of the text after the first blank or "T"; 0 when it is
   none. */
long packed_time_parse(const char *text);

/* Durations in seconds. */
/* "[-]hh:mm:ss" of a duration in seconds into buffer; buffer. */
char *seconds_text_hms(char *buffer, size_t size, long seconds);
/* "[-]hh:mm" of a duration in seconds into buffer; buffer. */
char *seconds_text_hm(char *buffer, size_t size, long seconds);
/* "[-]mm:ss" of a duration in seconds into buffer; buffer. */
char *seconds_text_ms(char *buffer, size_t size, long seconds);
/* Hours, minutes and seconds of a text read from its end in groups of two
   digits (the hours take what is left); missing groups are 0. */
void time_text_parse(const char *text, int *hours, int *minutes, int *seconds);
/* Minutes and seconds of an "mm:ss" text read from its end (one or two
   digits alone are minutes); missing groups are 0. */
void duration_text_parse(const char *text, int *minutes, int *seconds);
/* 28..31, or 0 for a month outside 1..12. */
int month_days(int year, int month);

#ifdef __cplusplus
}
#endif

#endif
