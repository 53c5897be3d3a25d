/*
** Date helpers of the SFL layer: the leap-year test and the converters of
** date and time texts into packed numbers (dates yyyymmdd, times hhmmsscc).
** Exports the prefix sfl_.
*/
#ifndef CSUPPORT_SFL_SFL_DATE_H
#define CSUPPORT_SFL_SFL_DATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for a Gregorian leap year. */
int sfl_leap_year(long year);
/* Days in the month (1..12) of the year; 0 for any other month. */
int sfl_month_days(long year, int month);
/* "yyyy-mm-dd", "dd.mm.yyyy" (two-digit years: below 50 in 2000..2049,
   else 1950..1999) or "yyyymmdd"; 0 for anything else or an invalid date. */
long sfl_date_text_to_packed(const char *text);
/* "hh:mm[:ss[.cc]]" or "hhmm[ss[cc]]"; 0 for anything else or an invalid
   time. */
long sfl_time_text_to_packed(const char *text);

#ifdef __cplusplus
}
#endif

#endif
