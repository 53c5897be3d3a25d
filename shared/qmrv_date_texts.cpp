// Date and time texts; patterns are fixed, only the locale date follows the
// default locale.
#include "shared/qmrv_date_texts.h"

#include "shared/qmrv_clock.h"

#include <QCoreApplication>
#include <QLocale>

#include <limits>

namespace {

// Without a translation the key itself is returned.
QString tr(const char *key) { return QCoreApplication::translate("QCoreApplication", key); }

// Digits only: the C locale keeps them the same everywhere.
QString pattern(const QDateTime &dateTime, const QString &format) { return QLocale::c().toString(dateTime, format); }

QString hhmm(const QDateTime &dateTime) { return pattern(dateTime, QStringLiteral("hh:mm")); }

// Qt::LocaleDate is switched off by the deprecation flags; this is its form.
QString localeDate(const QDate &date) { return QLocale().toString(date, QLocale::ShortFormat); }

// Pads to two digits but does not cut: 7 gives "07", 123 stays "123".
QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString formatDateTime(const QDateTime &dateTime, bool withTime)
{
    // Taken from the replaceable clock, in local time. The date compared with it is used as it
    // stands, without conversion from another time zone.
    const QDate today = zq::currentDateTime().date();
    const QDate date = dateTime.date();
    QString datePart;
    if (date == today)
        datePart = tr("today");
    else if (date == today.addDays(-1))
        datePart = tr("yesterday");
    else if (date == today.addDays(1))
        datePart = tr("tomorrow");
    else
        datePart = pattern(dateTime, QStringLiteral("dd.MM.yyyy"));
    if (!withTime)
        return datePart;
    return datePart + QLatin1Char(' ') + hhmm(dateTime);
}

// Picks the unit by magnitude, while the count keeps its sign: -7200 gives "num_hours" with -2.
// The "one_" texts stand for exactly 1, 60, 3600 or 86400 seconds, so 119 seconds is "num_minutes"
// with 1, and 0 is "num_seconds" with 0.
QString formatDuration(qint64 seconds)
{
    // The magnitude as unsigned, so the most negative count does not overflow.
    const quint64 m = seconds < 0 ? 0 - quint64(seconds) : quint64(seconds);
    // The translated text needs a %1 to receive the count.
    const auto count = [](const char *key, qint64 n) { return tr(key).arg(QString::number(n)); };
    if (m == 1)
        return tr("one_second");
    if (m <= 59)
        return count("num_seconds", seconds);
    if (m == 60)
        return tr("one_minute");
    if (m <= 3599)
        return count("num_minutes", seconds / 60);
    if (m == 3600)
        return tr("one_hour");
    if (m <= 86399)
        return count("num_hours", seconds / 3600);
    if (m == 86400)
        return tr("one_day");
    return count("num_days", seconds / 86400);
}

QString formatTimeRange(const QDateTime &from, const QDateTime &to, bool compact)
{
    const QString dash = QStringLiteral(" - ");
    const bool sameDate = from.date() == to.date();
    if (compact) {
        // Over 7 days apart, in either direction, the times are dropped and only the dates remain.
        if (qAbs(from.date().daysTo(to.date())) > 7)
            return localeDate(from.date()) + dash + localeDate(to.date());
        if (!sameDate) {
            // Weekday names in the user's language.
            const QString format = QStringLiteral("ddd hh:mm");
            return QLocale().toString(from, format) + dash + QLocale().toString(to, format);
        }
        return hhmm(from) + dash + hhmm(to);
    }
    if (sameDate)
        return localeDate(from.date()) + QLatin1Char(' ') + hhmm(from) + dash + hhmm(to);
    // Midnight to midnight is read as whole days with an exclusive end: 3 March 00:00 to 5 March
    // 00:00 shows 3 and 4 March, and an end on 4 March shows 3 March alone.
    if (from.time() == QTime(0, 0) && to.time() == QTime(0, 0)) {
        // Whole days: the end is the last second before to.
        const QDate end = to.addSecs(-1).date();
        if (end == from.date())
            return localeDate(from.date());
        return localeDate(from.date()) + dash + localeDate(end);
    }
    return localeDate(from.date()) + QLatin1Char(' ') + hhmm(from) + dash + localeDate(to.date()) + dash + hhmm(to);
}

QString formatTimeSpan(qint64 seconds)
{
    // Zero and negative counts end here too, so the divisions below see positive numbers only.
    if (seconds <= 1)
        return tr("moment");
    if (seconds < 86400)
        return QStringLiteral("%1:%2").arg(twoDigits(seconds / 3600), twoDigits(seconds % 3600 / 60));
    const qint64 days = seconds / 86400;
    const qint64 rest = seconds % 86400;
    const QString unit = tr(days == 1 ? "day" : "days");
    if (rest == 0)
        return QStringLiteral("%1 %2").arg(QString::number(days), unit);
    // Left-over seconds are cut, not rounded: 93784 is 1 day with a rest of 7384, giving "02:03"
    // after the unit.
    return QStringLiteral("%1 %2 %3:%4")
        .arg(QString::number(days), unit, twoDigits(rest / 3600), twoDigits(rest % 3600 / 60));
}

QString formatTimeSpan(const QDateTime &from, const QDateTime &to)
{
    // Qt returns 0 when either date-time is invalid, which then reads as "moment".
    const qint64 seconds = from.secsTo(to);
    // The lowest value has no positive counterpart, so negating it would overflow.
    if (seconds == std::numeric_limits<qint64>::min())
        return formatTimeSpan(std::numeric_limits<qint64>::max());
    return formatTimeSpan(seconds < 0 ? -seconds : seconds);
}

QDate nextMonthStartInWeek(const QDate &date)
{
    const QDate next = QDate(date.year(), date.month(), 1).addMonths(1);
    // Comparing the week number without its year is enough, since the dates are at most 31 days
    // apart. From 29 January 2025 the result is 1 February, both in week 5; 20 January lies in
    // week 4 and stays.
    return date.weekNumber() == next.weekNumber() ? next : date;
}

QDate previousMonthEndInWeek(const QDate &date)
{
    // A distance of less than 7 days, not the ISO week.
    const QDate previous = QDate(date.year(), date.month(), 1).addDays(-1);
    // The distance equals the day of the month, so days 1 to 6 go back to the previous month's end
    // and day 7 onward stays.
    return previous.daysTo(date) < 7 ? previous : date;
}
