// Day numbers, times of day, calendar steps, local/UTC conversion (in the
// Europe/Berlin zone), text forms and the packed-number formatters.
#include "csupport/cs_types.h"
#include "csupport/s_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Checks day numbers, times of day and s_datetime values against known calendar facts, often as a
// table of rows run by one loop. A day number is an unsigned 32-bit count with 0 for no date; a
// time is milliseconds since midnight with -1 for no time. Many results go through the iso()
// helpers, so a failed check prints a readable date instead of a bare number. Tests that depend on
// a time zone share the Berlin fixture, which changes TZ for the whole process and puts it back.
// The last tests turn to decimal numbers such as 20120304 and to loosely written duration texts.
struct Ymd
{
    int y, m, d;
};

Ymd ymd(s_date day)
{
    Ymd r {};
    s_date_split(day, &r.y, &r.m, &r.d);
    return r;
}

// The returned std::string copies the text before the local buffer goes out of scope. A day
// without a text form gives an empty string.
std::string iso(s_date day)
{
    char b[32];
    return s_date_format(day, b, sizeof b, S_FORMAT_ISO8601);
}

// Appends the milliseconds without padding, because the formatted text stops at whole seconds: 5
// ms reads ".5" and 250 ms reads ".250". Expected strings in the tests must follow this form, so
// ".0" means no milliseconds.
std::string iso(s_datetime v)
{
    char b[40];
    return s_datetime_format(v, b, sizeof b, S_FORMAT_ISO8601) + std::string(".") + std::to_string(s_time_ms(v.time));
}

TEST(DayNumber, KnownDaysAndTwoDigitYears)
{
    // Three spellings of one day: a full year, a two-digit year (70 means 1970), and month, year,
    // day order with the year in the middle.
    EXPECT_EQ(s_date_new(1970, 1, 1), 2440588u);
    EXPECT_EQ(s_date_new(70, 1, 1), 2440588u);
    EXPECT_EQ(s_date_from_mdy(1, 1970, 1), 2440588u);
    // Weekdays run from 1 for Monday to 7 for Sunday; numbers outside that range have an empty
    // name.
    EXPECT_EQ(s_date_weekday(2440588), 4);
    EXPECT_STREQ(s_date_weekday_name(4), "Thu");
    EXPECT_STREQ(s_date_weekday_name(0), "");
    EXPECT_STREQ(s_date_weekday_name(8), "");
    // Out-of-range days and months carry over instead of failing. February 2012 has 29 days, so
    // day 31 lands two days into March; month 0 is the December before, and day 0 is the last day
    // of the month before.
    EXPECT_EQ(iso(s_date_new(2012, 2, 31)), "2012-03-02") << "days run on";
    EXPECT_EQ(iso(s_date_new(2012, 13, 1)), "2013-01-01");
    EXPECT_EQ(iso(s_date_new(2012, 0, 1)), "2011-12-01");
    EXPECT_EQ(iso(s_date_new(2012, 3, 0)), "2012-02-29");
    EXPECT_EQ(s_date_new(-5000, 1, 1), 0u) << "before the calendar: no date";
    EXPECT_EQ(s_date_new(2000000000, 1, 1), 0u) << "beyond 32 bits: no date";
    EXPECT_EQ(s_date_yday(s_date_new(2012, 12, 31)), 366);
    EXPECT_EQ(s_date_month_days(s_date_new(2000, 2, 3)), 29);
    // 1900 and 2100 divide by 100 but not by 400, so neither is a leap year, while 2000 is.
    EXPECT_EQ(s_date_month_days(s_date_new(1900, 2, 3)), 28);
    EXPECT_EQ(s_date_year_days(s_date_new(2100, 5, 5)), 365);
    // The difference is the second date minus the first, so a later second date gives a positive
    // count; 2012 is a leap year, hence 366.
    EXPECT_EQ(s_date_diff(s_date_new(2012, 1, 1), s_date_new(2013, 1, 1)), 366);
    EXPECT_EQ(s_date_add_days(s_date_new(2012, 12, 31), 1), s_date_new(2013, 1, 1));
    // 5 - 10 falls below zero, which an unsigned day number cannot hold; the result must be 0 and
    // not a huge wrapped value.
    EXPECT_EQ(s_date_add_days(5, -10), 0u);
    EXPECT_EQ(s_date_week_start(s_date_new(2012, 3, 15), 1), s_date_new(2012, 3, 12)); // Thursday -> Monday
    // The second argument names the weekday that opens the week. 11 March 2012 is itself a Sunday,
    // so a week opening on day 7 starts on that very day.
    EXPECT_EQ(s_date_week_start(s_date_new(2012, 3, 11), 7), s_date_new(2012, 3, 11));
}

// Every valid date from year 100 to the last 32-bit day number splits and
// comes back to the same day number; consecutive days step through the
// calendar one day at a time.
TEST(DayNumber, RoundTripOverTheWholeRange)
{
    // Starts at year 100 because smaller years can be read as two-digit ones: 70 would come back
    // as 1970 and fail the round trip.
    const s_date first = s_date_new(100, 1, 1);
    // Held in 64 bits, as are the loop counters below. A 32-bit counter could never exceed
    // UINT32_MAX, so it would wrap to 0 and the loop would not end.
    const uint64_t last = UINT32_MAX;
    // ASSERT_* needs a function that returns void, which this lambda is. A failure leaves only the
    // lambda, so the loops carry on with the next day.
    auto check = [](s_date day) {
        const Ymd p = ymd(day);
        ASSERT_GE(p.m, 1);
        ASSERT_LE(p.m, 12);
        ASSERT_GE(p.d, 1);
        ASSERT_LE(p.d, s_date_month_days(day));
        ASSERT_EQ(s_date_new(p.y, p.m, p.d), day) << p.y << "-" << p.m << "-" << p.d;
    };
    // Samples about 430,000 days. The step 9973 is prime, so the samples do not stay on one
    // weekday or one place in the 400-year cycle of 146,097 days.
    for (uint64_t d = first; d <= last; d += 9973)
        check(static_cast<s_date>(d));
    // The sampling above may stop short of the end, so the last 2001 day numbers are checked one
    // by one.
    for (uint64_t d = last - 2000; d <= last; ++d)
        check(static_cast<s_date>(d));
    Ymd prev = ymd(first);
    EXPECT_EQ(prev.y, 100);
    // Each day is compared with its predecessor, so a skipped or doubled date shows up even if
    // splitting and rebuilding agree with each other.
    for (s_date d = first + 1; d < s_date_new(2400, 1, 1); ++d) {
        const Ymd p = ymd(d);
        const bool nextDay = p.y == prev.y && p.m == prev.m && p.d == prev.d + 1;
        // A day 1 is accepted only after the full length of the previous month, and a change of
        // year only from month 12 to month 1.
        const bool nextMonth = p.d == 1 && prev.d == s_date_month_days(d - 1)
            && ((p.m == prev.m + 1 && p.y == prev.y) || (p.m == 1 && prev.m == 12 && p.y == prev.y + 1));
        ASSERT_TRUE(nextDay || nextMonth) << iso(d);
        prev = p;
    }
}

TEST(Calendar, MonthsAndYearsClampToTheMonthEnd)
{
    struct Row
    {
        Ymd from;
        int months;
        Ymd to;
    };
    // Month arithmetic keeps the day where it exists and otherwise takes the last day of the
    // target month. 31 August 2012 plus 25 months reaches September 2014, which has 30 days; 15
    // January 2012 minus 13 months crosses two year ends to December 2010.
    const Row rows[] = {
        { { 2012, 1, 31 }, 1, { 2012, 2, 29 } },
        { { 2011, 1, 31 }, 1, { 2011, 2, 28 } },
        { { 2012, 12, 15 }, 1, { 2013, 1, 15 } },
        { { 2012, 1, 15 }, -1, { 2011, 12, 15 } },
        { { 2012, 1, 15 }, -13, { 2010, 12, 15 } },
        { { 2012, 3, 31 }, -1, { 2012, 2, 29 } },
        { { 2012, 5, 31 }, 12, { 2013, 5, 31 } },
        { { 2012, 8, 31 }, 25, { 2014, 9, 30 } },
        { { 2012, 1, 1 }, -24, { 2010, 1, 1 } },
    };
    for (const Row &r : rows) {
        const s_date got = s_date_add_months(s_date_new(r.from.y, r.from.m, r.from.d), r.months);
        EXPECT_EQ(iso(got), iso(s_date_new(r.to.y, r.to.m, r.to.d)))
            << r.from.y << "-" << r.from.m << " + " << r.months;
    }
    EXPECT_EQ(iso(s_date_add_years(s_date_new(2012, 2, 29), 1)), "2013-02-28");
    EXPECT_EQ(iso(s_date_add_years(s_date_new(2012, 2, 29), 4)), "2016-02-29");
    // 1912 is a leap year too, so 29 February survives the step of 100 years.
    EXPECT_EQ(iso(s_date_add_years(s_date_new(2012, 2, 29), -100)), "1912-02-29");
    // A step that leaves the calendar gives no date, and adding to no date stays no date.
    EXPECT_EQ(s_date_add_months(s_date_new(2012, 1, 1), INT32_MIN), 0u);
    EXPECT_EQ(s_date_add_months(0, 1), 0u);
    const s_datetime dt = s_datetime_set(2012, 1, 31, 8, 30, 0, S_ZONE_UTC);
    // Only the day moves; the time of day and the zone are carried over unchanged.
    const s_datetime moved = s_datetime_add_months(dt, 1);
    EXPECT_EQ(iso(moved), "2012-02-29T08:30:00.0");
    EXPECT_EQ(moved.zone, S_ZONE_UTC);
}

TEST(TimeOfDay, RangeAndWrapping)
{
    // Hours, minutes, seconds and milliseconds out of range are refused, not carried over as days
    // and months are. The largest valid time is 86399999, one millisecond before midnight.
    EXPECT_EQ(s_time_new(24, 0, 0), -1);
    EXPECT_EQ(s_time_new(0, 60, 0), -1);
    EXPECT_EQ(s_time_new_ms(23, 59, 59, 1000), -1);
    EXPECT_EQ(s_time_new(-1, 0, 0), -1);
    EXPECT_EQ(s_time_new_ms(23, 59, 59, 999), 86399999);
    // Adding wraps within one day and drops the carry: 86399999 + 2 = 86400001, less 86400000, is
    // 1.
    EXPECT_EQ(s_time_add_ms(0, -1), 86399999);
    EXPECT_EQ(s_time_add_ms(86399999, 2), 1);
    // A missing time counts as midnight when something is added to it.
    EXPECT_EQ(s_time_add_ms(-1, INT32_MIN), s_time_add_ms(0, INT32_MIN));
    EXPECT_EQ(s_time_from_seconds(61), 61000);
    EXPECT_EQ(s_time_from_seconds(86400), -1);
    // 3,000,000 seconds are 3,000,000,000 ms, more than a signed 32-bit number holds, so the range
    // has to be judged without relying on a 32-bit product.
    EXPECT_EQ(s_time_from_seconds(3000000), -1) << "no overflow";
    const s_time t = s_time_new_ms(13, 14, 15, 16);
    EXPECT_EQ(s_time_hour(t), 13);
    EXPECT_EQ(s_time_minute(t), 14);
    EXPECT_EQ(s_time_second(t), 15);
    EXPECT_EQ(s_time_ms(t), 16);
    EXPECT_EQ(s_time_hour(-1), 0);
    // As with dates, the first value is subtracted from the second: 0 minus one hour.
    EXPECT_EQ(s_time_diff(s_time_new(1, 0, 0), s_time_new(0, 0, 0)), -3600000);
}

TEST(DateTime, AddMsCarriesAndBorrowsWholeDays)
{
    struct Row
    {
        int64_t ms;
        const char *expected;
    };
    const s_datetime start = s_datetime_set(2012, 3, 1, 0, 0, 0, S_ZONE_LOCAL);
    // Starts at midnight on 1 March of a leap year, so borrowing one millisecond must reach 29
    // February. -86400001 is one day and one millisecond, which borrows twice and ends on 28
    // February. The last row exceeds 32 bits in milliseconds, hence the LL suffix.
    const Row rows[] = {
        { -1, "2012-02-29T23:59:59.999" },
        { 86400000, "2012-03-02T00:00:00.0" },
        { -86400001, "2012-02-28T23:59:59.999" },
        { 3 * 86400000LL + 5, "2012-03-04T00:00:00.5" },
        { -366LL * 86400000, "2011-03-01T00:00:00.0" },
    };
    for (const Row &r : rows)
        EXPECT_EQ(iso(s_datetime_add_ms(start, r.ms)), r.expected) << r.ms;
    s_datetime noTime = start;
    // A value with a day but no time is treated as midnight, so adding 1000 ms gives one second
    // past it.
    noTime.time = -1;
    EXPECT_EQ(iso(s_datetime_add_ms(noTime, 1000)), "2012-03-01T00:00:01.0");
    EXPECT_EQ(s_datetime_add_ms(start, INT64_MIN).day, 0u) << "out of range: no date";
}

TEST(DateTime, ComparisonsIgnoreTheZone)
{
    const s_datetime a = s_datetime_set(2012, 3, 1, 10, 0, 0, S_ZONE_LOCAL);
    s_datetime b = a;
    // Changes only the zone, leaving day and time alone; the checks below must still call both
    // values equal.
    b.zone = S_ZONE_UTC;
    EXPECT_TRUE(s_datetime_equal(a, b));
    EXPECT_EQ(s_datetime_type()->compare(&a, &b), 0);
    const s_datetime later = s_datetime_add_ms(a, 1000);
    // The compare function returns 1 when its second argument is the later one, the opposite sign
    // to strcmp. Code that sorts with it must count on this direction.
    EXPECT_EQ(s_datetime_type()->compare(&a, &later), 1);
    EXPECT_TRUE(s_datetime_before(a, later));
    EXPECT_TRUE(s_datetime_after(later, a));
    EXPECT_TRUE(s_datetime_before_eq(a, b));
    EXPECT_TRUE(s_datetime_after_eq(a, b));
    EXPECT_EQ(s_datetime_diff_secs(a, later), 1);
    // From the later value back to one day before a: 86400 seconds for the day plus the one second
    // added above, with a minus sign.
    EXPECT_EQ(s_datetime_diff_secs(later, s_datetime_add_days(a, -1)), -86401);
    EXPECT_FALSE(s_datetime_valid(s_datetime_null()));
    // The type table's copy allocates a new value that the caller owns and must hand back to the
    // same table's destroy. The zone is copied too, which the equality check alone would not show.
    s_datetime *heap = static_cast<s_datetime *>(s_datetime_type()->copy(&later));
    EXPECT_TRUE(s_datetime_equal(*heap, later));
    EXPECT_EQ(heap->zone, S_ZONE_LOCAL);
    s_datetime_type()->destroy(heap);
    s_datetime *zero = s_datetime_new();
    // A new value has no date but a time of 0, not the -1 that marks a missing time.
    EXPECT_EQ(zero->day, 0u);
    EXPECT_EQ(zero->time, 0);
    s_datetime_free(zero);
}

TEST(TextForms, IsoFormatAndParse)
{
    char b[40];
    // A date alone has no text in format 2, whereas a date with a time does; unsupported formats
    // and missing values give an empty string, not an error.
    EXPECT_STREQ(s_date_format(s_date_new(2012, 3, 4), b, sizeof b, 2), "");
    EXPECT_STREQ(s_date_format(0, b, sizeof b, 1), "");
    EXPECT_STREQ(s_time_format(-1, b, sizeof b, 1), "");
    EXPECT_STREQ(s_time_format(s_time_new(7, 8, 9), b, sizeof b, 1), "07:08:09");
    EXPECT_EQ(s_date_parse("2012-03-04", 1), s_date_new(2012, 3, 4));
    EXPECT_EQ(s_date_parse("", 1), 0u);
    // A partial date is refused as a whole instead of being filled up with a default day.
    EXPECT_EQ(s_date_parse("2012-03", 1), 0u);
    EXPECT_EQ(s_date_parse("2012-03-04", 2), 0u);
    EXPECT_EQ(s_time_parse("23:59:59", 1), 86399000);
    EXPECT_EQ(s_time_parse("24:00:00", 1), -1);
    const s_datetime v = s_datetime_parse("2012-03-04T05:06:07", 1);
    // The text names no zone, and the parser takes it as local time.
    EXPECT_EQ(v.zone, S_ZONE_LOCAL);
    EXPECT_EQ(iso(v), "2012-03-04T05:06:07.0");
    EXPECT_EQ(s_datetime_parse("2012-03-04T25:06:07", 1).time, -1);
    EXPECT_FALSE(s_datetime_valid(s_datetime_parse("junk", 1)));
    EXPECT_STREQ(s_datetime_format(s_datetime_null(), b, sizeof b, 1), "");
    EXPECT_STREQ(s_datetime_format(v, b, sizeof b, 3), "");
    // Room for four characters and the terminating null: the text is cut to fit and stays
    // terminated.
    char small[5];
    EXPECT_STREQ(s_datetime_format(v, small, sizeof small, 1), "2012");
    // Day numbers before the first day the calendar split knows have no
    // text form (no month name to look up either).
    EXPECT_STREQ(s_date_format(1721119, b, sizeof b, 1), "");
    for (int format : { 1, 2 })
        EXPECT_STREQ(s_datetime_format(s_datetime_make(5, 0, S_ZONE_LOCAL), b, sizeof b, format), "") << format;
}

// Conversions through the C runtime in a zone with daylight saving time.
class Berlin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        // Copied before setenv runs, because the pointer from getenv may no longer hold the old
        // value afterwards.
        saved = tz ? tz : "";
        // Kept apart from the text because an unset TZ and an empty one differ: unset means the
        // system's default zone, empty means UTC.
        hadTz = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C runtime read TZ again, so later tests in this process do not go on in Berlin
        // time.
        tzset();
    }
    std::string saved;
    bool hadTz = false;
};

TEST_F(Berlin, LocalToUtcAndBack)
{
    struct Row
    {
        Ymd day;
        int hour;
        const char *utc;
    };
    // Berlin is one hour ahead of UTC in winter and two in summer, so noon becomes 11:00 or 10:00,
    // and midnight on 1 January falls into the previous year. 29 February 1976 has no counterpart
    // in 1981, so the date cannot simply be moved there and back.
    const Row rows[] = {
        { { 2012, 1, 15 }, 12, "2012-01-15T11:00:00.0" },
        { { 2012, 7, 15 }, 12, "2012-07-15T10:00:00.0" },
        { { 2012, 1, 1 }, 0, "2011-12-31T23:00:00.0" },
        // Before 1981 the rules of the same day in 1981 apply (summer time
        // began on 29 March 1981), and the day itself is kept.
        { { 1975, 7, 1 }, 12, "1975-07-01T10:00:00.0" },
        { { 1975, 1, 1 }, 0, "1974-12-31T23:00:00.0" },
        { { 2040, 7, 1 }, 12, "2040-07-01T10:00:00.0" },
        { { 1976, 2, 29 }, 12, "1976-02-29T11:00:00.0" },
    };
    for (const Row &r : rows) {
        // The 250 ms must come through both conversions, although the C runtime's calendar
        // functions work in whole seconds.
        s_datetime local = s_datetime_set_ms(r.day.y, r.day.m, r.day.d, r.hour, 0, 0, 250, S_ZONE_LOCAL);
        const s_datetime utc = s_datetime_to_utc(local);
        EXPECT_EQ(utc.zone, S_ZONE_UTC);
        // Drops the final "0" of the row's text and puts the milliseconds in its place:
        // "11:00:00.0" becomes "11:00:00.250".
        EXPECT_EQ(iso(utc), std::string(r.utc, std::string(r.utc).size() - 1) + "250") << r.utc;
        const s_datetime back = s_datetime_to_local(utc);
        EXPECT_EQ(back.zone, S_ZONE_LOCAL);
        EXPECT_EQ(iso(back), iso(local));
        EXPECT_EQ(s_datetime_to_utc(utc).time, utc.time) << "a UTC value stays";
    }
}

TEST_F(Berlin, Rfc822CarriesTheOffset)
{
    char b[64];
    const s_datetime winter = s_datetime_set(2012, 1, 15, 12, 5, 9, S_ZONE_LOCAL);
    EXPECT_STREQ(s_datetime_format(winter, b, sizeof b, 2), "Sun, 15 Jan 2012 12:05:09 +0100");
    const s_datetime summer = s_datetime_set(2012, 7, 5, 1, 2, 3, S_ZONE_LOCAL);
    // The day of the month has no leading zero here, unlike the hours. The offset follows the date
    // being formatted, not the season in which the test runs.
    EXPECT_STREQ(s_datetime_format(summer, b, sizeof b, 2), "Thu, 5 Jul 2012 01:02:03 +0200");
    // A UTC value yields this fixed text in place of a date, so callers must pass local values to
    // format 2.
    EXPECT_STREQ(s_datetime_format(s_datetime_to_utc(summer), b, sizeof b, 2), "not a local date");
}

TEST_F(Berlin, NowReadsTheLocalClock)
{
    const time_t before = std::time(nullptr);
    const s_datetime now = s_datetime_now();
    const s_date today = s_date_today();
    // time() cuts off the fraction while now may carry milliseconds, so a reading in the same
    // second could look earlier than now; one more second gives a true upper bound.
    const time_t after = std::time(nullptr) + 1;
    EXPECT_EQ(now.zone, S_ZONE_LOCAL);
    EXPECT_TRUE(s_datetime_before_eq(s_datetime_from_unix(before, S_ZONE_LOCAL), now)) << iso(now);
    EXPECT_TRUE(s_datetime_before_eq(now, s_datetime_from_unix(after, S_ZONE_LOCAL))) << iso(now);
    // Midnight may pass between the calls, so the day of either bound is accepted.
    EXPECT_TRUE(today == s_datetime_from_unix(before, S_ZONE_LOCAL).day
        || today == s_datetime_from_unix(after, S_ZONE_LOCAL).day);
    const s_time t = s_time_now();
    EXPECT_GE(t, 0);
    EXPECT_LE(t, 86399999);
}

TEST_F(Berlin, UnixSecondsBeyond2038AndBefore1970)
{
    struct Row
    {
        s_datetime utc;
        int64_t seconds;
    };
    // Second 2147483648 is the first that a signed 32-bit count cannot hold, and -1 is a real
    // moment, not an error value. These rows are in UTC, so the fixture's Berlin zone must not
    // shift them.
    const Row rows[] = {
        { s_datetime_set(1970, 1, 1, 0, 0, 0, S_ZONE_UTC), 0 },
        { s_datetime_set(1969, 12, 31, 23, 59, 59, S_ZONE_UTC), -1 },
        { s_datetime_set(2038, 1, 19, 3, 14, 8, S_ZONE_UTC), 2147483648LL },
        { s_datetime_set(2100, 1, 1, 0, 0, 0, S_ZONE_UTC), 4102444800LL },
        { s_datetime_set(1900, 1, 1, 0, 0, 0, S_ZONE_UTC), -2208988800LL },
    };
    for (const Row &r : rows) {
        EXPECT_EQ(s_datetime_to_unix(r.utc), r.seconds);
        const s_datetime back = s_datetime_from_unix(r.seconds, S_ZONE_UTC);
        EXPECT_EQ(iso(back), iso(r.utc)) << r.seconds;
        EXPECT_EQ(back.zone, S_ZONE_UTC);
    }
    const s_datetime local = s_datetime_from_unix(0, S_ZONE_LOCAL);
    EXPECT_EQ(local.zone, S_ZONE_LOCAL);
    EXPECT_EQ(iso(local), "1970-01-01T01:00:00.0");
    // Noon in Berlin in July is 10:00 UTC, and the seconds count from that moment.
    EXPECT_EQ(s_datetime_to_unix(s_datetime_set(2012, 7, 15, 12, 0, 0, S_ZONE_LOCAL)), 1342346400LL);
}

TEST(Packed, TextsAndParsers)
{
    // Packed times read as hours, minutes, seconds and hundredths, two digits each, and the text
    // drops the hundredths: 13450799 gives 13:45:07. A leading zero is lost in the number, so
    // 1020300 is 01:02:03.
    EXPECT_STREQ(packed_time_text(13450799), "13:45:07");
    EXPECT_STREQ(packed_date_text(20120304), "04.03.2012");
    EXPECT_STREQ(packed_datetime_text(20120304, 1020300), "04.03.2012 01:02:03");
    EXPECT_STREQ(packed_datetime_iso(20120304, 1020300), "2012-03-04T01:02:03");
    EXPECT_STREQ(packed_date_iso(20120304), "2012-03-04");
    // Eleven characters and the terminating null fit, so the text stops right after the "T".
    char b[12];
    EXPECT_STREQ(packed_datetime_iso_buf(20120304, 1020300, b, sizeof b), "2012-03-04T");
    struct Row
    {
        const char *text;
        long date;
        long time;
    };
    // Each text goes to both parsers, and each picks out its own part. Impossible values such as
    // 30 February or hour 25 give 0, the same result as a missing part, so a time of 0 can also
    // mean midnight.
    const Row rows[] = {
        { "2012-03-04 01:02:03", 20120304, 1020300 },
        { "04.03.2012 23:59", 20120304, 23590000 },
        { "2012-03-04T01:02:03.45", 0, 1020345 }, // the date ends at a blank only
        { "20120304 010203", 20120304, 1020300 },
        { "2012-02-30 25:00", 0, 0 },
        { "2012-03-04", 20120304, 0 },
        { "", 0, 0 },
        { "x y", 0, 0 },
    };
    for (const Row &r : rows) {
        EXPECT_EQ(packed_date_parse(r.text), r.date) << r.text;
        EXPECT_EQ(packed_time_parse(r.text), r.time) << r.text;
    }
}

TEST(Durations, TextsAndParsing)
{
    char b[32];
    EXPECT_STREQ(seconds_text_hms(b, sizeof b, 3725), "01:02:05");
    // 3611 hours are 12,999,600 seconds; the remaining 400 are 6 minutes and 40 seconds. The
    // shorter form below leaves the seconds out without rounding.
    EXPECT_STREQ(seconds_text_hms(b, sizeof b, 13000000), "3611:06:40") << "hours are not wrapped";
    EXPECT_STREQ(seconds_text_hm(b, sizeof b, 13000000), "3611:06");
    EXPECT_STREQ(seconds_text_ms(b, sizeof b, 3725), "62:05");
    struct Row
    {
        const char *text;
        int h, m, s;
    };
    // Fields fill from the right: "1:5" is one minute and five seconds, and four digits without a
    // colon are minutes and seconds. Minutes and seconds above 59 are held at 59, while hours may
    // grow up to 999999999.
    const Row rows[] = {
        { "12:34:56", 12, 34, 56 },
        { "1234", 0, 12, 34 },
        { "99", 0, 0, 59 },
        { "1:5", 0, 1, 5 },
        { "123:99:99", 123, 59, 59 },
        { "", 0, 0, 0 },
        { "abc", 0, 0, 0 },
        { "99999999999999:00:00", 999999999, 0, 0 },
        { "1h 2m 3s", 1, 2, 3 },
    };
    for (const Row &r : rows) {
        // Starting at -1 shows that the parser writes all three results, even for empty or
        // unreadable text.
        int h = -1, m = -1, s = -1;
        time_text_parse(r.text, &h, &m, &s);
        EXPECT_EQ(h, r.h) << r.text;
        EXPECT_EQ(m, r.m) << r.text;
        EXPECT_EQ(s, r.s) << r.text;
    }
    int m = -1, s = -1;
    // A single number means minutes here, while time_text_parse takes it as seconds.
    duration_text_parse("5", &m, &s);
    EXPECT_EQ(m, 5);
    EXPECT_EQ(s, 0);
    duration_text_parse("12:75", &m, &s);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(month_days(2012, 2), 29);
    EXPECT_EQ(month_days(1900, 2), 28);
    EXPECT_EQ(month_days(2011, 12), 31);
    // A month outside 1 to 12 has 0 days; it is not carried into another year.
    EXPECT_EQ(month_days(2011, 0), 0);
    EXPECT_EQ(month_days(2011, 13), 0);
}

} // namespace
