// Short user texts of dates, times, ranges and durations, and two steps for
// week-wise month paging. Words (today, units) are translated in the context
// QCoreApplication; the locale date is that of the default QLocale.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The date relative to today ("today", "yesterday", "tomorrow", else
// dd.MM.yyyy), followed by a blank and hh:mm when withTime is set.
QString formatDateTime(const QDateTime &dateTime, bool withTime);

// One unit text of a signed number of seconds: "one_minute", "num_hours"
// with the count truncated toward zero, and so on.
QString formatDuration(qint64 seconds);

// A range from..to, with dates, weekdays or times only as far as needed.
QString formatTimeRange(const QDateTime &from, const QDateTime &to, bool compact);

// "moment", hh:mm below a day, else days with the rest as hh:mm.
QString formatTimeSpan(qint64 seconds);
// The same for the absolute number of seconds between the two.
QString formatTimeSpan(const QDateTime &from, const QDateTime &to);

// The first day of the next month when it lies in the date's ISO week, else
// the date.
QDate nextMonthStartInWeek(const QDate &date);

// The last day of the previous month when it lies less than 7 days before
// the date, else the date.
QDate previousMonthEndInWeek(const QDate &date);
