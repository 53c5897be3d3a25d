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
s_date s_date_new(int year, int month, int day);
s_date s_date_from_mdy(int month, int year, int day);
void s_date_split(s_date date, int *year, int *month, int *day);
int s_date_year(s_date date);
int s_date_month(s_date date);
int s_date_mday(s_date date);
int s_date_weekday(s_date date);
const char *s_date_weekday_name(int weekday);
int s_date_yday(s_date date);
int s_date_is_leap(int year);
int s_date_month_days(s_date date);
int s_date_year_days(s_date date);
s_date s_date_add_days(s_date date, int32_t n);
int32_t s_date_diff(s_date first, s_date second);
s_date s_date_add_months(s_date date, int32_t n);
s_date s_date_add_years(s_date date, int32_t n);
s_date s_date_today(void);
s_date s_date_week_start(s_date date, int first_weekday);
char *s_date_format(s_date date, char *buffer, size_t size, int format);
s_date s_date_parse(const char *text, int format);

/* Times of day. */
s_time s_time_new(int hour, int minute, int second);
s_time s_time_new_ms(int hour, int minute, int second, int ms);
int s_time_valid(int hour, int minute, int second, int ms);
s_time s_time_from_seconds(int32_t seconds);
s_time s_time_now(void);
int s_time_hour(s_time time);
int s_time_minute(s_time time);
int s_time_second(s_time time);
int s_time_ms(s_time time);
s_time s_time_add_ms(s_time time, int32_t n);
int32_t s_time_diff(s_time first, s_time second);
char *s_time_format(s_time time, char *buffer, size_t size, int format);
s_time s_time_parse(const char *text, int format);

/* Date and time. */
s_datetime s_datetime_set(int year, int month, int day, int hour, int minute, int second, int zone);
s_datetime s_datetime_set_ms(int year, int month, int day, int hour, int minute, int second, int ms, int zone);
s_datetime s_datetime_make(s_date day, s_time time, int zone);
s_datetime s_datetime_null(void);
s_datetime s_datetime_now(void);
s_datetime *s_datetime_new(void);
s_datetime *s_datetime_dup(s_datetime value);
void s_datetime_free(s_datetime *value);
s_datetime s_datetime_add_days(s_datetime value, int32_t n);
s_datetime s_datetime_add_months(s_datetime value, int32_t n);
s_datetime s_datetime_add_years(s_datetime value, int32_t n);
s_datetime s_datetime_add_ms(s_datetime value, int64_t ms);
int64_t s_datetime_diff_secs(s_datetime first, s_datetime second);
int s_datetime_equal(s_datetime a, s_datetime b);
int s_datetime_before(s_datetime a, s_datetime b);
int s_datetime_after(s_datetime a, s_datetime b);
int s_datetime_before_eq(s_datetime a, s_datetime b);
int s_datetime_after_eq(s_datetime a, s_datetime b);
int s_datetime_valid(s_datetime value);
s_date s_datetime_week_start(s_datetime value, int first_weekday);
s_datetime s_datetime_parse(const char *text, int format);
char *s_datetime_format(s_datetime value, char *buffer, size_t size, int format);
s_datetime s_datetime_to_utc(s_datetime value);
s_datetime s_datetime_to_local(s_datetime value);
/* Seconds since 1970-01-01 00:00 UTC, negative before it. */
int64_t s_datetime_to_unix(s_datetime value);
s_datetime s_datetime_from_unix(int64_t seconds, int zone);

/* Packed numbers: dates yyyymmdd, times hhmmsscc (hundredths). The forms
   without a buffer write into a static one that the next call overwrites. */
const char *packed_time_text(long time);
const char *packed_date_text(long date);
const char *packed_datetime_text(long date, long time);
char *packed_datetime_text_buf(long date, long time, char *buffer, size_t size);
const char *packed_datetime_iso(long date, long time);
char *packed_datetime_iso_buf(long date, long time, char *buffer, size_t size);
const char *packed_date_iso(long date);
long packed_date_parse(const char *text);
long packed_time_parse(const char *text);

/* Durations in seconds. */
char *seconds_text_hms(char *buffer, size_t size, long seconds);
char *seconds_text_hm(char *buffer, size_t size, long seconds);
char *seconds_text_ms(char *buffer, size_t size, long seconds);
void time_text_parse(const char *text, int *hours, int *minutes, int *seconds);
void duration_text_parse(const char *text, int *minutes, int *seconds);
/* 28..31, or 0 for a month outside 1..12. */
int month_days(int year, int month);

#ifdef __cplusplus
}
#endif

#endif
