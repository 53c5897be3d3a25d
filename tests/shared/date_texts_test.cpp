// Date and time texts with a fixed clock, a .lng table holding both the
// "QCoreApplication:" form and the bare form of keys, and de_DE and en_US as
// default locales.
#include "shared/qmrv_clock.h"
#include "shared/qmrv_date_texts.h"
#include "shared/qmrv_translator.h"

#include "lng_fixture.h"
#include "qstring_print.h"

#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The hour matters little: the day decides between today, yesterday and tomorrow.
const QDateTime kNow(QDate(2014, 3, 12), QTime(10, 0));

// The translation table is loaded once for the suite, while the clock and the default locale are
// set anew for each test, since a test may change the locale on its way.
class DateTexts : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Context-qualified and bare keys; "%" in a text must stay as it is.
        const QByteArray table = "QCoreApplication:today\theute\n"
                                 "yesterday\tgestern\n"
                                 "QCoreApplication:tomorrow\tmorgen\n"
                                 "one_second\teine Sekunde\n"
                                 "num_seconds\t%1 s\n"
                                 "one_minute\teine Minute\n"
                                 "QCoreApplication:num_minutes\t%1 min\n"
                                 "one_hour\teine Stunde\n"
                                 "num_hours\t%1 h (100%)\n"
                                 "one_day\tein Tag\n"
                                 "num_days\t%1 d\n"
                                 "moment\tAugenblick\n"
                                 "day\tTag\n"
                                 "days\tTage\n";
        // The application is the parent, but the suite deletes the translator itself so that later
        // suites see untranslated keys.
        translator = new QmrvTranslator(QCoreApplication::instance());
        ASSERT_TRUE(translator->load(zq::test::makeLngTable(table)));
        QCoreApplication::installTranslator(translator);
    }
    static void TearDownTestSuite()
    {
        // Taken off the application's list before it is deleted, so no lookup can reach a dead
        // translator.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    void SetUp() override
    {
        zq::setClock([] { return kNow; });
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    }
    void TearDown() override
    {
        // Drops the fixed clock, so that tests outside this fixture do not inherit it.
        zq::setClock({});
        QLocale::setDefault(QLocale::c());
    }
    // Static because the suite's set-up and tear-down are static and run outside any test object.
    static QmrvTranslator *translator;
};

QmrvTranslator *DateTexts::translator = nullptr;

// A local time in 2014, the year of kNow; with the defaults it is midnight at the start of the
// day.
QDateTime at(int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2014, month, day), QTime(hour, minute, second));
}

TEST_F(DateTexts, FormatDateTimeIsRelativeToToday)
{
    // Calendar days count, not hours: 23:59 on 11 March is only ten hours and a minute before the
    // fixed clock, yet it is yesterday. 14:05 on 12 March lies ahead of the clock and is still
    // today. Two days back already gives the full date.
    const struct
    {
        QDateTime dateTime;
        bool withTime;
        const char *expected;
    } rows[] = {
        { at(3, 12, 14, 5), true, "heute 14:05" },
        { at(3, 12, 14, 5), false, "heute" },
        { at(3, 11, 23, 59), true, "gestern 23:59" },
        { at(3, 11), false, "gestern" },
        { at(3, 13, 0, 1), true, "morgen 00:01" },
        { at(3, 10, 9, 30), true, "10.03.2014 09:30" },
        { at(3, 10, 9, 30), false, "10.03.2014" },
        { QDateTime(QDate(2013, 12, 31), QTime(8, 0)), true, "31.12.2013 08:00" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(formatDateTime(row.dateTime, row.withTime), QString::fromUtf8(row.expected))
            << row.dateTime.toString(Qt::ISODate).toStdString();
}

TEST_F(DateTexts, FormatDurationPicksOneUnitAndTruncatesTowardZero)
{
    // The extremes guard the arithmetic: the smallest value has no positive counterpart in 64
    // bits, so negating it would overflow.
    const qint64 most = std::numeric_limits<qint64>::max();
    const qint64 least = std::numeric_limits<qint64>::min();
    // The singular text is for exactly one unit, without a sign: 60 and -60 both give "eine
    // Minute". 61 is divided instead, 61 / 60 = 1, and gives "1 min". Larger negative values keep
    // their sign, as -120 / 60 = -2 does. The "(100%)" of the hour text must survive the insertion
    // of the number.
    const struct
    {
        qint64 seconds;
        QString expected;
    } rows[] = {
        { 0, QStringLiteral("0 s") },
        { 1, QStringLiteral("eine Sekunde") },
        { -1, QStringLiteral("eine Sekunde") },
        { 2, QStringLiteral("2 s") },
        { 59, QStringLiteral("59 s") },
        { -59, QStringLiteral("-59 s") },
        { 60, QStringLiteral("eine Minute") },
        { -60, QStringLiteral("eine Minute") },
        { 61, QStringLiteral("1 min") },
        { 90, QStringLiteral("1 min") },
        { -120, QStringLiteral("-2 min") },
        { 3599, QStringLiteral("59 min") },
        { 3600, QStringLiteral("eine Stunde") },
        { 3601, QStringLiteral("1 h (100%)") },
        { 86399, QStringLiteral("23 h (100%)") },
        { 86400, QStringLiteral("ein Tag") },
        { 86401, QStringLiteral("1 d") },
        { 172799, QStringLiteral("1 d") },
        { -172800, QStringLiteral("-2 d") },
        { most, QString::number(most / 86400) + QStringLiteral(" d") },
        { least, QString::number(least / 86400) + QStringLiteral(" d") },
    };
    for (const auto &row : rows)
        EXPECT_EQ(formatDuration(row.seconds), row.expected) << row.seconds;
}

TEST_F(DateTexts, FormatTimeSpanGivesMomentTimeOrDays)
{
    const qint64 least = std::numeric_limits<qint64>::min();
    // Anything below two seconds, negative values included, is a moment. After that seconds are
    // dropped: 3725 is 1 h 2 min 5 s and shows as "01:02". From one day on the days come first,
    // and whole days have no clock part: 86400 gives "1 Tag", while 90061 gives "1 Tag 01:01".
    const struct
    {
        qint64 seconds;
        QString expected;
    } rows[] = {
        { least, QStringLiteral("Augenblick") },
        { -5, QStringLiteral("Augenblick") },
        { 0, QStringLiteral("Augenblick") },
        { 1, QStringLiteral("Augenblick") },
        { 2, QStringLiteral("00:00") },
        { 59, QStringLiteral("00:00") },
        { 3725, QStringLiteral("01:02") },
        { 86399, QStringLiteral("23:59") },
        { 86400, QStringLiteral("1 Tag") },
        { 86400 + 3600 + 60 + 1, QStringLiteral("1 Tag 01:01") },
        { 2 * 86400, QStringLiteral("2 Tage") },
        { 2 * 86400 + 3 * 3600 + 4 * 60, QStringLiteral("2 Tage 03:04") },
    };
    for (const auto &row : rows)
        EXPECT_EQ(formatTimeSpan(row.seconds), row.expected) << row.seconds;
}

TEST_F(DateTexts, FormatTimeSpanOfTwoDateTimesIsTheAbsoluteDistance)
{
    EXPECT_EQ(formatTimeSpan(at(3, 1, 10, 0), at(3, 1, 11, 2, 5)), QStringLiteral("01:02"));
    // The same 3725 seconds with the arguments swapped. A signed distance would be negative and
    // read as a moment.
    EXPECT_EQ(formatTimeSpan(at(3, 1, 11, 2, 5), at(3, 1, 10, 0)), QStringLiteral("01:02"));
    EXPECT_EQ(formatTimeSpan(at(3, 4), at(3, 1)), QStringLiteral("3 Tage"));
    // One second apart falls under the same two-second limit as the plain number does.
    EXPECT_EQ(formatTimeSpan(at(3, 1), at(3, 1, 0, 0, 1)), QStringLiteral("Augenblick"));
}

TEST_F(DateTexts, FormatTimeRangeInBothLocales)
{
    // From midnight on 3 March to midnight on 6 March covers the 3rd, 4th and 5th, so the 5th is
    // shown as the end. One second past midnight is enough to leave the whole-day form. In compact
    // form 3 to 10 March is 7 days and still gives weekdays, although the times make it 7 days and
    // 7.5 hours; 3 to 11 March gives dates. The distance works both ways, but the ends are printed
    // in the order given.
    const struct
    {
        const char *locale;
        QDateTime from, to;
        bool compact;
        const char *expected;
    } rows[] = {
        // Whole days: the end is the day before the end's midnight.
        { "de_DE", at(3, 3), at(3, 4), false, "03.03.14" },
        { "de_DE", at(3, 3), at(3, 6), false, "03.03.14 - 05.03.14" },
        { "en_US", at(3, 3), at(3, 6), false, "3/3/14 - 3/5/14" },
        // Not whole days: the end date and time are joined by " - ".
        { "de_DE", at(3, 3, 9, 30), at(3, 4, 17, 0), false, "03.03.14 09:30 - 04.03.14 - 17:00" },
        { "en_US", at(3, 3, 0, 0), at(3, 4, 0, 0, 1), false, "3/3/14 00:00 - 3/4/14 - 00:00" },
        { "de_DE", at(3, 3, 9, 30), at(3, 3, 17, 0), false, "03.03.14 09:30 - 17:00" },
        { "en_US", at(3, 3, 9, 30), at(3, 3, 17, 0), false, "3/3/14 09:30 - 17:00" },
        // Compact: times on one day, weekdays within 7 days, dates beyond.
        { "de_DE", at(3, 3, 9, 30), at(3, 3, 17, 0), true, "09:30 - 17:00" },
        { "de_DE", at(3, 3, 9, 30), at(3, 10, 17, 0), true, "Mo. 09:30 - Mo. 17:00" },
        { "en_US", at(3, 3, 9, 30), at(3, 10, 17, 0), true, "Mon 09:30 - Mon 17:00" },
        { "en_US", at(3, 10, 9, 30), at(3, 3, 17, 0), true, "Mon 09:30 - Mon 17:00" },
        { "de_DE", at(3, 3, 9, 30), at(3, 11, 17, 0), true, "03.03.14 - 11.03.14" },
        { "en_US", at(3, 11, 9, 30), at(3, 3, 17, 0), true, "3/11/14 - 3/3/14" },
    };
    for (const auto &row : rows) {
        // Set per row, as the formatting follows the default locale at the time of the call; the
        // fixture resets it afterwards.
        QLocale::setDefault(QLocale(QLatin1String(row.locale)));
        EXPECT_EQ(formatTimeRange(row.from, row.to, row.compact), QString::fromUtf8(row.expected))
            << row.locale << " " << row.from.toString(Qt::ISODate).toStdString() << " "
            << row.to.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(DateTexts, MonthStepsWithinTheWeek)
{
    // Each function returns the date itself when there is nothing to step to. 3 May is three days
    // after 30 April and steps back to it, while 10 May is ten days after and stays. 10 April is
    // far from both ends of its month and stays in both directions.
    const struct
    {
        QDate date, next, previous;
    } rows[] = {
        { QDate(2014, 4, 30), QDate(2014, 5, 1), QDate(2014, 4, 30) },
        { QDate(2014, 4, 10), QDate(2014, 4, 10), QDate(2014, 4, 10) },
        { QDate(2014, 5, 3), QDate(2014, 5, 3), QDate(2014, 4, 30) },
        { QDate(2014, 5, 10), QDate(2014, 5, 10), QDate(2014, 5, 10) },
        // Six days after the month's end still counts; seven does not.
        { QDate(2014, 5, 6), QDate(2014, 5, 6), QDate(2014, 4, 30) },
        { QDate(2014, 5, 7), QDate(2014, 5, 7), QDate(2014, 5, 7) },
        // Over the year: December steps to 1 January, January back to 31 December.
        { QDate(2014, 12, 31), QDate(2015, 1, 1), QDate(2014, 12, 31) },
        { QDate(2015, 1, 2), QDate(2015, 1, 2), QDate(2014, 12, 31) },
        // Less than 7 days although across an ISO week boundary (Mon 2 June).
        { QDate(2014, 6, 2), QDate(2014, 6, 2), QDate(2014, 5, 31) },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(nextMonthStartInWeek(row.date), row.next) << row.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(previousMonthEndInWeek(row.date), row.previous) << row.date.toString(Qt::ISODate).toStdString();
    }
}

// Uses no fixture, so the suite's translator is not installed here and the clock has to be set by
// hand.
TEST(DateTextsUntranslated, KeysShowWhenNoTableHasThem)
{
    zq::setClock([] { return kNow; });
    EXPECT_EQ(formatDateTime(at(3, 12, 14, 5), true), QStringLiteral("today 14:05"));
    // The key has no place holder, so the number 5 does not show up in the text.
    EXPECT_EQ(formatDuration(5), QStringLiteral("num_seconds"));
    zq::setClock({});
}

} // namespace
