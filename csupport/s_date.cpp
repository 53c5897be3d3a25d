// Day numbers, times of day and their combination; calendar steps, local/UTC
// conversion through the C runtime, text forms and packed-number formatters.
#include "csupport/s_date.h"
#include "csupport/cs_types.h"
#include "csupport/sfl/sfl_date.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Dates here are serial day numbers with 0 for no date, and times are milliseconds since midnight
// with -1 for no time. Calendar work goes through dayNumber and its inverse split, and toDate
// turns an out-of-range result into 0. The datetime functions carry both numbers plus a zone tag;
// local and UTC conversion moves the day into a limited span of years, lets the C runtime apply
// the offset, and moves it back. Text parsers feed the same constructors, so they share their
// range rules. The packed-number and duration functions at the end work on plain decimal numbers
// and don't use day numbers.
constexpr int64_t kDayMs = 86400000;
// The day number of 1970-01-01: dayNumber(1970, 1, 1) gives 693960 + 1 + 306 + 25202 + 1721119 =
// 2440588. Unix conversions subtract or add it.
constexpr int64_t kUnixEpochDay = 2440588;
constexpr int64_t kFirstSplitDay = 1721120; // 0000-03-01, where the inverse starts

// Indexed by the 1..7 result of s_date_weekday, so slot 0 is only a filler. kMonths has no filler
// and is indexed with month - 1.
const char *const kWeekdays[8] = { "", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
const char *const kMonths[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

// Division rounding down, where plain C++ division rounds toward zero: floorDiv(-1, 12) is -1, not
// 0. Month, day and second carries below zero depend on it.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A day number stays in its 32-bit range or becomes "no date".
s_date toDate(int64_t day) { return day >= 1 && day <= UINT32_MAX ? static_cast<s_date>(day) : 0; }

// The day-number formula of the calendar date, months outside 1..12
// carried into the year first; no two-digit year rule.
int64_t dayNumber(int64_t y, int64_t m, int64_t d)
{
    // The year must take its carry before m is normalized on the next line, because both use the
    // original month. Month 0 of 2024 gives a carry of -1, so year 2023 and month 12.
    y += floorDiv(m - 1, 12);
    m = m - 1 - 12 * floorDiv(m - 1, 12) + 1;
    // January and February count as months 13 and 14 of the year before. The year then starts in
    // March and the leap day comes last, so it shifts no later month.
    if (m < 3) {
        y -= 1;
        m += 12;
    }
    // Tested after the January/February step, so those two months of year 0 are rejected as well.
    // The upper bound keeps the products below far inside 64 bits; days it lets through that
    // exceed 32 bits are dropped by toDate.
    if (y < 0 || y > 20000000)
        return 0;
    // Adds whole centuries, days before the month counted from March (0 for month 3, 31 for 4, 61
    // for 5), and years within the century. The day is simply added without a check, so day 0
    // means the last day of the month before and 30 February runs on into March.
    return ((y / 100) * 146097) / 4 + d + (m * 153 - 457) / 5 + ((y % 100) * 1461) / 4 + 1721119;
}

// Inverse of dayNumber. Days before kFirstSplitDay, including 0, give 0/0/0, and callers test the
// year or the day number for that before using the parts.
void split(s_date date, int &year, int &month, int &day)
{
    if (date < kFirstSplitDay) {
        year = month = day = 0;
        return;
    }
    // Peels off centuries, then years, then March-based months, each time keeping the remainder
    // scaled by 4 or 5 so that the integer divisions stay exact. For 2440588, j is 719469, the
    // century 19, the year within it 69, the month index 10 and the day 1.
    int64_t j = static_cast<int64_t>(date) - 1721119;
    int64_t y = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * y;
    int64_t d = j / 4;
    j = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;
    int64_t m = (5 * d - 3) / 153;
    d = 5 * d - 3 - 153 * m;
    d = (d + 5) / 5;
    y = 100 * y + j;
    // The month index runs from 0 for March to 11 for February. Index 10 or 11 is January or
    // February of the next calendar year, so the example above ends as 1970-01-01.
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    year = static_cast<int>(y);
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Arithmetic and comparison treat a missing time as midnight. Code that must tell the two apart
// has to test for -1 itself before calling this.
s_time readTime(s_time t) { return t == -1 ? 0 : t; }

// Clears the caller's buffer; none stays none.
char *emptyText(char *buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = '\0';
    return buffer;
}

// Moves a day outside 1981..2036 onto the same month and day of the nearest
// of those years, the range the runtime's conversions were trusted with.
int64_t moveIntoRange(s_date day, s_date &moved)
{
    // dayNumber doesn't check the day, so 29 February 1976 lands on 1 March 1981. The returned
    // distance is measured from the day really used, so adding it after the conversion still leads
    // back to the original date. The zone offset applied is the one in force in the substituted
    // year.
    moved = day;
    int y, m, d;
    split(day, y, m, d);
    if (day <= dayNumber(1980, 12, 31))
        moved = static_cast<s_date>(dayNumber(1981, m, d));
    else if (day >= dayNumber(2037, 1, 1))
        moved = static_cast<s_date>(dayNumber(2036, m, d));
    return static_cast<int64_t>(day) - moved;
}

s_datetime fromTm(const struct tm &tm, int ms, int zone)
{
    s_datetime v;
    v.day = toDate(dayNumber(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday));
    const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second stays inside the day
    v.time = static_cast<s_time>(tm.tm_hour * 3600000 + tm.tm_min * 60000 + sec * 1000 + ms);
    v.zone = zone;
    return v;
}

// Undoes moveIntoRange after a conversion. No date must stay 0; adding the shift to it could
// produce an ordinary-looking day.
s_datetime shiftDays(s_datetime v, int64_t days)
{
    v.day = v.day ? toDate(static_cast<int64_t>(v.day) + days) : 0;
    return v;
}

// Orders by day, then by time, with a missing time equal to midnight. The zone is not looked at,
// so both values must be in the same zone for the answer to refer to real moments.
int compareMoments(s_datetime a, s_datetime b)
{
    if (a.day != b.day)
        return a.day < b.day ? -1 : 1;
    const s_time x = readTime(a.time);
    const s_time y = readTime(b.time);
    return x == y ? 0 : (x < y ? -1 : 1);
}

void destroyDatetime(void *e) { sfl_free(e); }

// Reports only equal (0) or different (1), so it can't be used for sorting. Unlike compareMoments
// it compares the raw time, so a missing time and midnight are different here.
int compareDatetime(const void *a, const void *b)
{
    const s_datetime *x = static_cast<const s_datetime *>(a);
    const s_datetime *y = static_cast<const s_datetime *>(b);
    return x->day == y->day && x->time == y->time ? 0 : 1;
}

void *copyDatetime(const void *e) { return s_datetime_dup(*static_cast<const s_datetime *>(e)); }

const type_desc kDatetime
    = { destroyDatetime, compareDatetime, nullptr, copyDatetime, nullptr, "s_datetime", sizeof(s_datetime) };

// Digit groups read from the end: up to two digits per group for the lower
// parts, all that is left for the top part. Overlong input is clamped.
void readGroupsFromEnd(const char *text, long *parts, int count)
{
    for (int i = 0; i < count; ++i)
        parts[i] = 0;
    if (!text)
        return;
    const char *p = text + std::strlen(text);
    // Filling from the end lets missing leading parts stay 0: "5:30" read into three parts gives
    // 0, 5, 30. Separators are optional, since a lower group ends after two digits: "12345" gives
    // 1, 23, 45.
    for (int part = count - 1; part >= 0 && p > text; --part) {
        while (p > text && !std::isdigit(static_cast<unsigned char>(p[-1])))
            --p;
        const bool top = part == 0;
        long value = 0;
        long scale = 1;
        int digits = 0;
        while (p > text && (top || digits < 2)) {
            if (!std::isdigit(static_cast<unsigned char>(p[-1]))) {
                if (!top)
                    break;
                --p; // the top part takes every remaining digit
                continue;
            }
            // Nine digits are added normally, which keeps value and scale within a 32-bit long. A
            // further non-zero digit pins the value at 999999999, while extra leading zeros change
            // nothing.
            if (scale <= 100000000L) {
                value += (p[-1] - '0') * scale;
                scale *= 10;
            } else if (p[-1] != '0') {
                value = 999999999L;
            }
            --p;
            ++digits;
        }
        parts[part] = value;
    }
}

long clampPart(long v, long max) { return v < 0 ? 0 : (v > max ? max : v); }

// Hours are not wrapped at 24 and may take more than two digits. The sign is printed once in
// front: -3725 gives "-01:02:05", or "-01:02" without seconds.
char *formatDuration(char *buffer, size_t size, long seconds, bool withSeconds)
{
    if (!buffer || size == 0)
        return buffer;
    const char *sign = seconds < 0 ? "-" : "";
    // Negating in unsigned arithmetic also works for the smallest long, whose positive counterpart
    // doesn't fit in a long.
    const unsigned long s
        = seconds < 0 ? 0ul - static_cast<unsigned long>(seconds) : static_cast<unsigned long>(seconds);
    if (withSeconds)
        std::snprintf(buffer, size, "%s%02lu:%02lu:%02lu", sign, s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buffer, size, "%s%02lu:%02lu", sign, s / 3600, s / 60 % 60);
    return buffer;
}

} // namespace

extern "C" {

const type_desc *s_datetime_type(void) { return &kDatetime; }

// Years below 100 are taken as offsets from 1900, so 70 means 1970. Month and day need not be in
// range: month 13 is January of the next year, and day 0 of March 2024 is 29 February. The text
// parsers inherit these rules.
s_date s_date_new(int year, int month, int day)
{
    const int64_t y = year < 100 ? int64_t(year) + 1900 : year;
    return toDate(dayNumber(y, month, day));
}

// The year stands between month and day; all three are ints, so the compiler won't notice swapped
// arguments.
s_date s_date_from_mdy(int month, int year, int day) { return s_date_new(year, month, day); }

void s_date_split(s_date date, int *year, int *month, int *day)
{
    int y, m, d;
    split(date, y, m, d);
    if (year)
        *year = y;
    if (month)
        *month = m;
    if (day)
        *day = d;
}

int s_date_year(s_date date)
{
    int y, m, d;
    split(date, y, m, d);
    return y;
}

int s_date_month(s_date date)
{
    int y, m, d;
    split(date, y, m, d);
    return m;
}

int s_date_mday(s_date date)
{
    int y, m, d;
    split(date, y, m, d);
    return d;
}

// Monday is 1 and Sunday 7. Day 2440588 leaves remainder 3, so 1970-01-01 gives 4, a Thursday. No
// date also yields 1, so callers should test for it first.
int s_date_weekday(s_date date) { return static_cast<int>(date % 7) + 1; }

const char *s_date_weekday_name(int weekday) { return weekday >= 1 && weekday <= 7 ? kWeekdays[weekday] : ""; }

int s_date_yday(s_date date)
{
    int y, m, d;
    split(date, y, m, d);
    // split gives year 0 both for no date and for the dates it can express in year 0 itself, so
    // those dates return 0 here too. The month and year steps below use the same test.
    if (!y)
        return 0;
    return static_cast<int>(static_cast<int64_t>(date) - dayNumber(y, 1, 1) + 1);
}

int s_date_is_leap(int year) { return sfl_leap_year(year); }

int s_date_month_days(s_date date)
{
    int y, m, d;
    split(date, y, m, d);
    return sfl_month_days(y, m);
}

int s_date_year_days(s_date date) { return sfl_leap_year(s_date_year(date)) ? 366 : 365; }

s_date s_date_add_days(s_date date, int32_t n) { return toDate(static_cast<int64_t>(date) + n); }

int32_t s_date_diff(s_date first, s_date second)
{
    // Two 32-bit day numbers can lie further apart than an int32_t can hold, so the difference is
    // taken in 64 bits and clamped. It is positive when second is the later date.
    const int64_t d = static_cast<int64_t>(second) - first;
    return d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : static_cast<int32_t>(d));
}

s_date s_date_add_months(s_date date, int32_t n)
{
    int y, m, d;
    split(date, y, m, d);
    if (!y)
        return 0;
    // Counts months from year 0 so that one floor division carries either way. January 2024 minus
    // one month is 24287, giving year 2023 and month 12.
    const int64_t total = int64_t(y) * 12 + (m - 1) + n;
    const int64_t ny = floorDiv(total, 12);
    const int nm = static_cast<int>(total - ny * 12) + 1;
    // The day is cut to the length of the target month: 31 January 2024 plus one month is 29
    // February. Without this dayNumber would run on into March. Stepping back therefore doesn't
    // always restore the starting day.
    const int last = sfl_month_days(ny, nm);
    return toDate(dayNumber(ny, nm, d > last ? last : d));
}

s_date s_date_add_years(s_date date, int32_t n)
{
    int y, m, d;
    split(date, y, m, d);
    if (!y)
        return 0;
    const int64_t ny = int64_t(y) + n;
    // Only 29 February is affected: 2024-02-29 plus one year becomes 2025-02-28.
    const int last = sfl_month_days(ny, m);
    return toDate(dayNumber(ny, m, d > last ? last : d));
}

s_date s_date_today(void) { return s_datetime_now().day; }

s_date s_date_week_start(s_date date, int first_weekday)
{
    if (!date || first_weekday < 1 || first_weekday > 7)
        return date;
    // Adding 7 keeps the remainder non-negative. For a Thursday (4) and weeks starting on Sunday
    // (7), (4 - 7 + 7) % 7 goes back 4 days.
    const int back = (s_date_weekday(date) - first_weekday + 7) % 7;
    return toDate(static_cast<int64_t>(date) - back);
}

char *s_date_format(s_date date, char *buffer, size_t size, int format)
{
    if (!buffer || size == 0)
        return buffer;
    if (format != S_FORMAT_ISO8601 || date < kFirstSplitDay)
        return emptyText(buffer, size);
    int y, m, d;
    split(date, y, m, d);
    std::snprintf(buffer, size, "%04d-%02d-%02d", y, m, d);
    return buffer;
}

s_date s_date_parse(const char *text, int format)
{
    int y, m, d;
    // All three numbers must be read, but text after the day is ignored, so a full date and time
    // also yields its date.
    if (format != S_FORMAT_ISO8601 || !text || !*text || std::sscanf(text, "%04d-%02d-%02d", &y, &m, &d) != 3)
        return 0;
    return s_date_new(y, m, d);
}

int s_time_valid(int hour, int minute, int second, int ms)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && ms >= 0
        && ms <= 999;
}

// Returns -1 when any part is out of range; nothing is carried over, unlike in s_date_new. The
// largest valid result is 86399999, well within the type.
s_time s_time_new_ms(int hour, int minute, int second, int ms)
{
    if (!s_time_valid(hour, minute, second, ms))
        return -1;
    return hour * 3600000 + minute * 60000 + second * 1000 + ms;
}

s_time s_time_new(int hour, int minute, int second) { return s_time_new_ms(hour, minute, second, 0); }

s_time s_time_from_seconds(int32_t seconds) { return seconds >= 0 && seconds < 86400 ? seconds * 1000 : -1; }

s_time s_time_now(void) { return s_datetime_now().time; }

int s_time_hour(s_time time) { return readTime(time) / 3600000; }
int s_time_minute(s_time time) { return readTime(time) / 60000 % 60; }
int s_time_second(s_time time) { return readTime(time) / 1000 % 60; }
int s_time_ms(s_time time) { return readTime(time) % 1000; }

s_time s_time_add_ms(s_time time, int32_t n)
{
    // Wraps around midnight and drops the day carry: 23:00 plus two hours is 01:00. C++ remainders
    // keep the sign, so a negative one is lifted by a day. s_datetime_add_ms keeps the carry.
    const int64_t t = (int64_t(readTime(time)) + n) % kDayMs;
    return static_cast<s_time>(t < 0 ? t + kDayMs : t);
}

int32_t s_time_diff(s_time first, s_time second) { return readTime(second) - readTime(first); }

char *s_time_format(s_time time, char *buffer, size_t size, int format)
{
    if (!buffer || size == 0)
        return buffer;
    // A missing time is tested here because the getters below read it as midnight and would print
    // 00:00:00.
    if (format != S_FORMAT_ISO8601 || time == -1)
        return emptyText(buffer, size);
    std::snprintf(buffer, size, "%02d:%02d:%02d", s_time_hour(time), s_time_minute(time), s_time_second(time));
    return buffer;
}

s_time s_time_parse(const char *text, int format)
{
    int h, m, s;
    if (format != S_FORMAT_ISO8601 || !text || std::sscanf(text, "%02d:%02d:%02d", &h, &m, &s) != 3)
        return -1;
    return s_time_new(h, m, s);
}

// Day and time are checked separately, so an invalid hour leaves the day in place with time -1.
// s_datetime_valid reports such a value as invalid, while comparisons treat it as midnight.
s_datetime s_datetime_set_ms(int year, int month, int day, int hour, int minute, int second, int ms, int zone)
{
    return s_datetime_make(s_date_new(year, month, day), s_time_new_ms(hour, minute, second, ms), zone);
}

s_datetime s_datetime_set(int year, int month, int day, int hour, int minute, int second, int zone)
{
    return s_datetime_set_ms(year, month, day, hour, minute, second, 0, zone);
}

s_datetime s_datetime_make(s_date day, s_time time, int zone)
{
    s_datetime v;
    v.time = time;
    v.day = day;
    v.zone = zone;
    return v;
}

s_datetime s_datetime_null(void) { return s_datetime_make(0, -1, S_ZONE_LOCAL); }

// Day and time come from one clock reading and so belong together. s_date_today and s_time_now
// each take their own reading, so calling both around midnight can pair a day with the wrong time.
s_datetime s_datetime_now(void)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    return fromTm(tm, static_cast<int>(ts.tv_nsec / 1000000), S_ZONE_LOCAL);
}

s_datetime *s_datetime_new(void) { return static_cast<s_datetime *>(sfl_calloc(sizeof(s_datetime))); }

s_datetime *s_datetime_dup(s_datetime value)
{
    s_datetime *copy = static_cast<s_datetime *>(sfl_alloc(sizeof(s_datetime)));
    if (copy)
        *copy = value;
    return copy;
}

void s_datetime_free(s_datetime *value) { sfl_free(value); }

s_datetime s_datetime_add_days(s_datetime value, int32_t n)
{
    value.day = s_date_add_days(value.day, n);
    return value;
}

s_datetime s_datetime_add_months(s_datetime value, int32_t n)
{
    value.day = s_date_add_months(value.day, n);
    return value;
}

s_datetime s_datetime_add_years(s_datetime value, int32_t n)
{
    value.day = s_date_add_years(value.day, n);
    return value;
}

s_datetime s_datetime_add_ms(s_datetime value, int64_t ms)
{
    int64_t days = ms / kDayMs;
    // The remainder has the sign of ms, so t can run from just under one day below zero to just
    // under two days above. One millisecond before midnight gives t = -1.
    int64_t t = readTime(value.time) + ms % kDayMs;
    // The carry must be added to days before t is reduced on the next line. With t = -1 the carry
    // is -1 and t becomes 86399999, the last millisecond of the previous day.
    days += floorDiv(t, kDayMs);
    t -= floorDiv(t, kDayMs) * kDayMs;
    value.day = toDate(static_cast<int64_t>(value.day) + days);
    value.time = static_cast<s_time>(t);
    return value;
}

int64_t s_datetime_diff_secs(s_datetime first, s_datetime second)
{
    // The millisecond difference is cut toward zero on its own, apart from the whole days. Zones
    // are ignored, which s_datetime_format uses to measure the offset between a local value and
    // its UTC form.
    return (static_cast<int64_t>(second.day) - first.day) * 86400
        + (int64_t(readTime(second.time)) - readTime(first.time)) / 1000;
}

int s_datetime_equal(s_datetime a, s_datetime b) { return compareMoments(a, b) == 0; }
int s_datetime_before(s_datetime a, s_datetime b) { return compareMoments(a, b) < 0; }
int s_datetime_after(s_datetime a, s_datetime b) { return compareMoments(a, b) > 0; }
int s_datetime_before_eq(s_datetime a, s_datetime b) { return compareMoments(a, b) <= 0; }
int s_datetime_after_eq(s_datetime a, s_datetime b) { return compareMoments(a, b) >= 0; }

int s_datetime_valid(s_datetime value) { return value.time != -1 && value.day != 0; }

s_date s_datetime_week_start(s_datetime value, int first_weekday)
{
    return s_date_week_start(value.day, first_weekday);
}

s_datetime s_datetime_parse(const char *text, int format)
{
    int y, mo, d, h, mi, s;
    // All six numbers and the 'T' are required; otherwise the result is the null value. The text's
    // own zone suffix, if present, is not read, and the result is tagged local.
    if (format != S_FORMAT_ISO8601 || !text || !*text
        || std::sscanf(text, "%04d-%02d-%02dT%02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s) != 6)
        return s_datetime_null();
    return s_datetime_set(y, mo, d, h, mi, s, S_ZONE_LOCAL);
}

char *s_datetime_format(s_datetime value, char *buffer, size_t size, int format)
{
    if (!buffer || size == 0)
        return buffer;
    // A day before the calendar's first has no year, month or day to print.
    if (!s_datetime_valid(value) || value.day < kFirstSplitDay
        || (format != S_FORMAT_ISO8601 && format != S_FORMAT_RFC822))
        return emptyText(buffer, size);
    int y, m, d;
    split(value.day, y, m, d);
    const int hh = s_time_hour(value.time), mi = s_time_minute(value.time), ss = s_time_second(value.time);
    if (format == S_FORMAT_ISO8601) {
        std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, hh, mi, ss);
        return buffer;
    }
    // This form ends in an offset computed from the local zone rules, so a value in another zone
    // gets a fixed notice instead of a date.
    if (value.zone != S_ZONE_LOCAL) {
        std::snprintf(buffer, size, "not a local date");
        return buffer;
    }
    // Local minus UTC in seconds, so zones ahead of UTC are positive. An offset of -16200 prints
    // as -0430: hours and minutes are taken from the absolute value because the sign is printed
    // separately.
    const int64_t offset = s_datetime_diff_secs(s_datetime_to_utc(value), value);
    const int64_t a = offset < 0 ? -offset : offset;
    std::snprintf(buffer, size, "%s, %d %s %4d %02d:%02d:%02d %c%02d%02d", kWeekdays[s_date_weekday(value.day)], d,
        kMonths[m - 1], y, hh, mi, ss, offset < 0 ? '-' : '+', static_cast<int>(a / 3600),
        static_cast<int>(a % 3600 / 60));
    return buffer;
}

s_datetime s_datetime_to_utc(s_datetime value)
{
    // A day that split can't express has no fields for mktime, so it is returned as it is, with
    // its zone tag unchanged. Callers can't assume that the result is tagged UTC.
    if (value.zone == S_ZONE_UTC || value.day < kFirstSplitDay)
        return value;
    s_date moved;
    const int64_t shift = moveIntoRange(value.day, moved);
    int y, m, d;
    split(moved, y, m, d);
    // The runtime works in whole seconds, so the milliseconds are kept in t and put back by
    // fromTm.
    const s_time t = readTime(value.time);
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = t / 3600000;
    tm.tm_min = t / 60000 % 60;
    tm.tm_sec = t / 1000 % 60;
    // Makes mktime decide whether daylight saving time applies on that date; the 0 left by memset
    // would assert that it doesn't.
    tm.tm_isdst = -1;
    const time_t seconds = mktime(&tm);
    struct tm utc;
    if (!gmtime_r(&seconds, &utc))
        return value;
    return shiftDays(fromTm(utc, t % 1000, S_ZONE_UTC), shift);
}

s_datetime s_datetime_to_local(s_datetime value)
{
    if (value.zone == S_ZONE_LOCAL || value.day < kFirstSplitDay)
        return value;
    s_date moved;
    const int64_t shift = moveIntoRange(value.day, moved);
    const s_time t = readTime(value.time);
    // No runtime call is needed to build the UTC second count: day 2440589 at midnight gives
    // 86400. localtime_r then applies the zone offset.
    const time_t seconds = static_cast<time_t>((static_cast<int64_t>(moved) - kUnixEpochDay) * 86400 + t / 1000);
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return value;
    return shiftDays(fromTm(local, t % 1000, S_ZONE_LOCAL), shift);
}

int64_t s_datetime_to_unix(s_datetime value)
{
    const s_datetime utc = s_datetime_to_utc(value);
    return (static_cast<int64_t>(utc.day) - kUnixEpochDay) * 86400 + readTime(utc.time) / 1000;
}

s_datetime s_datetime_from_unix(int64_t seconds, int zone)
{
    // Rounding down keeps the second of the day non-negative before 1970: -1 gives day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    const int64_t days = floorDiv(seconds, 86400);
    const s_date day = toDate(days + kUnixEpochDay);
    if (!day)
        return s_datetime_null();
    s_datetime v = s_datetime_make(day, static_cast<s_time>((seconds - days * 86400) * 1000), S_ZONE_UTC);
    return zone == S_ZONE_LOCAL ? s_datetime_to_local(v) : v;
}

// Reads hours, minutes and seconds from decimal digit pairs and leaves out the last two digits:
// 13450678 gives "13:45:06". The text lives in a per-thread buffer that the next call on the same
// thread overwrites, so copy it before calling again; the other functions here without a buffer
// argument work the same way.
const char *packed_time_text(long time)
{
    static thread_local char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2li:%.2li:%.2li", time / 1000000, time / 10000 % 100, time / 100 % 100);
    return buffer;
}

// Splits a number with the year in front of two digits each for month and day: 20240506 gives
// "06.05.2024".
const char *packed_date_text(long date)
{
    static thread_local char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2li.%.2li.%.4li", date % 100, date / 100 % 100, date / 10000);
    return buffer;
}

char *packed_datetime_text_buf(long date, long time, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%.2li.%.2li.%.4li %.2li:%.2li:%.2li", date % 100, date / 100 % 100, date / 10000,
        time / 1000000, time / 10000 % 100, time / 100 % 100);
    return buffer;
}

const char *packed_datetime_text(long date, long time)
{
    // Separate from the buffers of the single date and time functions, so calling those doesn't
    // disturb this result.
    static thread_local char buffer[64];
    return packed_datetime_text_buf(date, time, buffer, sizeof buffer);
}

char *packed_datetime_iso_buf(long date, long time, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%.4li-%.2li-%.2liT%.2li:%.2li:%.2li", date / 10000, date / 100 % 100, date % 100,
        time / 1000000, time / 10000 % 100, time / 100 % 100);
    return buffer;
}

const char *packed_datetime_iso(long date, long time)
{
    static thread_local char buffer[64];
    return packed_datetime_iso_buf(date, time, buffer, sizeof buffer);
}

const char *packed_date_iso(long date)
{
    static thread_local char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4li-%.2li-%.2li", date / 10000, date / 100 % 100, date % 100);
    return buffer;
}

long packed_date_parse(const char *text)
{
    if (!text)
        return 0;
    char part[32];
    const size_t n = std::strcspn(text, " ");
    // Only the text before the first space is converted, cut to 31 characters so that the
    // terminator still fits.
    const size_t keep = n < sizeof part - 1 ? n : sizeof part - 1;
    std::memcpy(part, text, keep);
    part[keep] = '\0';
    return sfl_date_text_to_packed(part);
}

long packed_time_parse(const char *text)
{
    if (!text)
        return 0;
    // The time starts after the first space, or after the first 'T' when there is no space. Text
    // with neither has no time part and gives 0, even if it is a bare time.
    const char *p = std::strchr(text, ' ');
    if (!p)
        p = std::strchr(text, 'T');
    return p ? sfl_time_text_to_packed(p + 1) : 0;
}

char *seconds_text_hms(char *buffer, size_t size, long seconds) { return formatDuration(buffer, size, seconds, true); }

char *seconds_text_hm(char *buffer, size_t size, long seconds) { return formatDuration(buffer, size, seconds, false); }

// Minutes are the top part and are not wrapped at 60: 3725 seconds gives "62:05".
char *seconds_text_ms(char *buffer, size_t size, long seconds)
{
    if (!buffer || size == 0)
        return buffer;
    const char *sign = seconds < 0 ? "-" : "";
    const unsigned long s
        = seconds < 0 ? 0ul - static_cast<unsigned long>(seconds) : static_cast<unsigned long>(seconds);
    std::snprintf(buffer, size, "%s%02lu:%02lu", sign, s / 60, s % 60);
    return buffer;
}

void time_text_parse(const char *text, int *hours, int *minutes, int *seconds)
{
    long parts[3];
    readGroupsFromEnd(text, parts, 3);
    // Only hours can be large. Minutes and seconds above 59 are cut to 59 and not carried upward,
    // so "90:05" gives 0 hours, 59 minutes and 5 seconds.
    if (hours)
        *hours = static_cast<int>(clampPart(parts[0], 999999999L));
    if (minutes)
        *minutes = static_cast<int>(clampPart(parts[1], 59));
    if (seconds)
        *seconds = static_cast<int>(clampPart(parts[2], 59));
}

void duration_text_parse(const char *text, int *minutes, int *seconds)
{
    char padded[8];
    // One or two characters alone mean minutes, so "5" is read as "5:00"; without the suffix,
    // filling from the end would make it seconds. Longer text is split as usual: "123" is 1 minute
    // 23 seconds. The padded buffer is declared outside this block because text still points to it
    // afterwards.
    if (text && std::strlen(text) <= 2) {
        std::snprintf(padded, sizeof padded, "%s:00", text);
        text = padded;
    }
    long parts[2];
    readGroupsFromEnd(text, parts, 2);
    if (minutes)
        *minutes = static_cast<int>(clampPart(parts[0], 999999999L));
    if (seconds)
        *seconds = static_cast<int>(clampPart(parts[1], 59));
}

int month_days(int year, int month) { return sfl_month_days(year, month); }

} // extern "C"
