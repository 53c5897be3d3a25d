// Event recurrence: the setters' rules, a table of series checked against
// dateutil's rrule where the rules coincide, and the month-end and
// 29 February cases by hand.
#include "groupware/event_rec.h"

#include "test_env.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The deleter lets EventPtr free its event when it leaves scope. unique_ptr skips the deleter for
// a null pointer, so a function that returns no event can be wrapped directly and tested
// afterwards.
struct EventDeleter
{
    void operator()(event_object *e) const { event_free(e); }
};
using EventPtr = std::unique_ptr<event_object, EventDeleter>;

// Inverse of text(): "-" is the table's word for no date. A visible mark is needed because the
// rows are read with >>, which would skip an empty field.
s_datetime at(const std::string &text)
{
    return text == "-" ? s_datetime_null() : s_datetime_parse(text.c_str(), S_FORMAT_ISO8601);
}

// The hour defaults to 10, so most dates in the tests fall exactly on an occurrence's start. Pass
// 0 or 11 to ask from before or after it on the same day.
s_datetime at(int y, int mo, int d, int h = 10, int mi = 0, int s = 0)
{
    return s_datetime_set(y, mo, d, h, mi, s, S_ZONE_LOCAL);
}

// Turns "no result" into "-", so an invalid date compares as plain text with the expected value
// and shows up readably in a failure message.
std::string text(s_datetime t)
{
    if (!s_datetime_valid(t))
        return "-";
    char buffer[32];
    return s_datetime_format(t, buffer, sizeof buffer, S_FORMAT_ISO8601);
}

// A series as the table describes it: rule, interval, mask, start, duration,
// count (-1 none) and end date (empty none).
EventPtr series(int rule, int interval, int mask, s_datetime start, int duration_s, int count = -1,
    s_datetime until = s_datetime_null())
{
    // The order of the setters matters. The start comes first because a weekly rule derives its
    // mask from the start's weekday, and the mask comes after the rule because setting the rule
    // resets it.
    EventPtr e(event_new());
    event_set_start(e.get(), start);
    // The product is widened to 64 bits first: in a 32-bit int the milliseconds would overflow
    // from 2,147,484 seconds on, a duration of not quite 25 days.
    event_set_end(e.get(), s_datetime_add_ms(start, int64_t(duration_s) * 1000));
    event_set_rec_rule(e.get(), rule);
    event_set_rec_interval(e.get(), interval);
    // The setter adds the start's weekday to the given days. With a Monday start a mask of 0 still
    // leaves bit 0, so a weekly series without days needs the field written directly.
    event_set_rec_day_mask(e.get(), mask);
    event_set_rec_count(e.get(), count);
    // Count and end date exclude each other, and the later valid one wins. The defaults -1 and
    // null are ignored by their setters, so a row giving one of the two keeps it and a row giving
    // neither stays endless.
    event_set_rec_end_date(e.get(), until);
    return e;
}

// Collects mismatches of one long table, reporting the first few in full.
struct Mismatches
{
    int count = 0;
    void add(const std::string &what)
    {
        // The 25th mismatch is still printed, the 26th is only counted. ADD_FAILURE does not leave
        // the test, so the rest of the table is still checked and the total at the end is
        // complete.
        if (++count <= 25)
            ADD_FAILURE() << what;
    }
};

// The script prints one line per check. A CASE line sets up a series, and the lines after it test
// that series until the next CASE. Each kind reads its own arguments first, then the expected
// result.
TEST(EventRecurrence, TableAgainstRrule)
{
    const QString script = QDir(zq::test::sourceDir()).filePath(QStringLiteral("tests/tools/rrule_expect.py"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), { script });
    // Waits up to two minutes. The result is also false when the interpreter could not be started.
    // QProcess collects the output while waiting, so a long table does not block the script on a
    // full pipe.
    ASSERT_TRUE(python.waitForFinished(120000)) << "rrule_expect.py did not finish";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::istringstream lines(python.readAllStandardOutput().toStdString());

    Mismatches bad;
    EventPtr e;
    // caseLine keeps the text of the current CASE row, so that a mismatch names the series as well
    // as the failing check.
    std::string caseLine, line;
    int checked = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        const std::string where = caseLine + " | " + line;
        if (kind == "CASE") {
            int rule, interval, mask, duration, count;
            std::string start, until;
            in >> rule >> interval >> mask >> start >> duration >> count >> until;
            // The assignment frees the previous series. Null dates written as "-" pass through
            // at() and leave the series without an end date.
            e = series(rule, interval, mask, at(start), duration, count, at(until));
            caseLine = line;
            continue;
        }
        // Stops the test if a check comes before the first CASE, since the branches below
        // dereference the series without asking again.
        ASSERT_TRUE(e) << "table starts without a case";
        ++checked;
        if (kind == "STEP") {
            int j, n;
            std::string expected;
            in >> j >> n >> expected;
            // Two steps in a row, because the second may start from a clamped date. Monthly from
            // 31 January 2024 with j = 1 and n = 1 goes to 29 February and then to 29 March, not
            // to 31 March.
            const s_datetime from = event_rec_step(e.get(), e->start_date, j);
            const std::string got = text(event_rec_step(e.get(), from, n));
            if (got != expected)
                bad.add(where + " -> " + got);
        } else if (kind == "FIRST") {
            std::string x, expected;
            // Indexes count from 0, so -7 is no real result and shows in the message when the call
            // left the index alone. It is not compared when no occurrence is expected.
            int index, gotIndex = -7;
            in >> x >> expected >> index;
            const std::string got = text(event_rec_first_from(e.get(), at(x), &gotIndex));
            if (got != expected || (expected != "-" && gotIndex != index))
                bad.add(where + " -> " + got + " " + std::to_string(gotIndex));
        } else if (kind == "NEXT") {
            int j;
            std::string expected;
            in >> j >> expected;
            // Asks for the occurrence after number j. Unlike a step from that date, this counts
            // from the start of the series, so a clamped day does not carry over.
            const std::string got = text(event_rec_next(e.get(), event_rec_step(e.get(), e->start_date, j)));
            if (got != expected)
                bad.add(where + " -> " + got);
        } else if (kind == "LAST") {
            int expected;
            in >> expected;
            const int got = event_rec_last_index(e.get());
            if (got != expected)
                bad.add(where + " -> " + std::to_string(got));
        } else if (kind == "OVERLAP") {
            std::string a, b;
            int expected, index, gotIndex = -7;
            in >> a >> b >> expected >> index;
            const int got = event_rec_overlaps(e.get(), at(a), at(b), &gotIndex);
            if (got != expected || (expected && gotIndex != index))
                bad.add(where + " -> " + std::to_string(got) + " " + std::to_string(gotIndex));
        } else if (kind == "NORM") {
            int expected;
            in >> expected;
            // Normalizing can take the rule away from the event, so it works on a copy and the
            // following lines of the case still see the full series.
            EventPtr copy(event_dup(e.get()));
            const int got = event_rec_normalize(copy.get()) ? 1 : 0;
            // Checks two things at once: the returned value, and that the rule is EVENT_REC_NONE
            // exactly when 0 is expected.
            if (got != expected || (expected == 0) != (copy->rec_rule == EVENT_REC_NONE))
                bad.add(where + " -> " + std::to_string(got));
        } else if (kind == "CUT") {
            // Here i is the occurrence at which to cut, while count and rule are what the new
            // series should carry. A rule of 0 means a single event is left, so the comparison of
            // later occurrences is skipped.
            int i, count, rule;
            std::string start;
            in >> i >> start >> count >> rule;
            EventPtr cut(event_occurrence_series(e.get(), i));
            if (start == "-") {
                if (cut)
                    bad.add(where + " -> a series from " + text(cut->start_date));
                continue;
            }
            if (!cut) {
                bad.add(where + " -> none");
                continue;
            }
            // The duration has to survive the cut, which means the end must move along with the
            // start.
            if (text(cut->start_date) != start || cut->rec_count != count || cut->rec_rule != rule
                || event_duration(cut.get()) != event_duration(e.get()))
                bad.add(where + " -> " + text(cut->start_date) + " " + std::to_string(cut->rec_count) + " "
                    + std::to_string(cut->rec_rule));
            // The cut series goes on as the original did.
            for (int m = 1; rule && m < 4; ++m)
                if (text(event_rec_step(cut.get(), cut->start_date, m))
                    != text(event_rec_step(e.get(), e->start_date, i + m)))
                    bad.add(where + " -> occurrence " + std::to_string(m) + " of the cut series differs");
        } else {
            FAIL() << "unknown table line: " << line;
        }
    }
    // Without a lower bound, a script that printed little or nothing would pass with zero
    // mismatches.
    EXPECT_GT(checked, 10000) << "the table came out short";
    EXPECT_EQ(bad.count, 0) << bad.count << " mismatches";
}

// The steps build on one event, so their order counts: each expectation depends on the state left
// by the setters before it.
TEST(EventRecurrence, SettersKeepTheirRules)
{
    EventPtr e(event_new());
    EXPECT_EQ(e->priority, -1);
    EXPECT_EQ(e->rec_count, -1);
    EXPECT_EQ(e->rec_interval, 1);
    EXPECT_EQ(e->rec_day_mask, 0);
    EXPECT_FALSE(s_datetime_valid(e->start_date));
    EXPECT_FALSE(event_is_endless(e.get())) << "a single event is no series";

    event_set_start(e.get(), at(2024, 1, 3)); // a Wednesday
    event_set_rec_rule(e.get(), EVENT_REC_WEEKLY);
    // Monday is bit 0, which makes Wednesday bit 2, value 4. Adding Monday below gives 5, and
    // setting the rule again brings it back to 4.
    EXPECT_EQ(e->rec_day_mask, 1 << 2);
    event_set_rec_day_mask(e.get(), 1);
    EXPECT_EQ(e->rec_day_mask, 1 | 1 << 2) << "Monday added, Wednesday kept";
    event_set_rec_rule(e.get(), EVENT_REC_WEEKLY);
    EXPECT_EQ(e->rec_day_mask, 1 << 2) << "a weekly rule resets the mask";
    EXPECT_TRUE(event_is_endless(e.get()));

    event_set_rec_end_date(e.get(), at(2024, 6, 1));
    event_set_rec_count(e.get(), 5);
    EXPECT_FALSE(s_datetime_valid(e->rec_end_date));
    EXPECT_EQ(e->rec_count, 5);
    // Since -1 is ignored, the count setter cannot make a series endless again.
    // event_clear_rec_end does that further down.
    event_set_rec_count(e.get(), -1);
    EXPECT_EQ(e->rec_count, 5) << "-1 is ignored";
    event_set_rec_end_date(e.get(), s_datetime_null());
    EXPECT_EQ(e->rec_count, 5) << "an invalid end date is ignored";
    event_set_rec_end_date(e.get(), at(2024, 6, 1));
    EXPECT_EQ(e->rec_count, -1);
    EXPECT_FALSE(event_is_endless(e.get()));
    event_clear_rec_end(e.get());
    EXPECT_TRUE(event_is_endless(e.get()));

    // Written past the setter on purpose, to show that setting a rule repairs an interval of 0.
    e->rec_interval = 0;
    event_set_rec_rule(e.get(), EVENT_REC_DAILY);
    EXPECT_EQ(e->rec_interval, 1);

    // From 3 January 10:00 to 5 January 15:00. Both times drop to midnight, which leaves two whole
    // days.
    event_set_end(e.get(), at(2024, 1, 5, 15));
    event_set_all_day(e.get(), 1);
    EXPECT_EQ(text(e->start_date), "2024-01-03T00:00:00");
    EXPECT_EQ(text(e->end_date), "2024-01-05T00:00:00") << "two days spanned";
    // 09:00 to 10:00 on one day would shrink to nothing when both times drop to midnight, so the
    // end moves on to the next day.
    EventPtr sameDay(series(0, 1, 0, at(2024, 1, 3, 9), 3600));
    event_set_all_day(sameDay.get(), 1);
    EXPECT_EQ(text(sameDay->end_date), "2024-01-04T00:00:00") << "at least one day";
    // The end lands one second after the start, here midnight because the event is all-day by now.
    event_set_end_after_start(sameDay.get());
    EXPECT_EQ(text(sameDay->end_date), "2024-01-03T00:00:01");
}

// Expected texts of a series' occurrences by index through event_rec_step
// from the start.
TEST(EventRecurrence, MonthEndAndLeapDay)
{
    // Rule 3 is monthly and 4 yearly. A day the target month lacks is clamped to its last day, yet
    // two months from 31 January give 31 March again, since n is counted from the start and not
    // from the clamped February.
    struct Row
    {
        const char *what;
        EventPtr e;
        int n;
        const char *expected;
    } rows[] = {
        { "31 Jan + 1 month", series(3, 1, 0, at(2024, 1, 31), 3600), 1, "2024-02-29T10:00:00" },
        { "31 Jan + 1 month, common year", series(3, 1, 0, at(2023, 1, 31), 3600), 1, "2023-02-28T10:00:00" },
        { "31 Jan + 2 months", series(3, 1, 0, at(2024, 1, 31), 3600), 2, "2024-03-31T10:00:00" },
        { "31 Jan + 3 months", series(3, 1, 0, at(2024, 1, 31), 3600), 3, "2024-04-30T10:00:00" },
        { "29 Feb 2008 + 1 year", series(4, 1, 0, at(2008, 2, 29), 3600), 1, "2009-02-28T10:00:00" },
        { "29 Feb 2008 + 4 years", series(4, 1, 0, at(2008, 2, 29), 3600), 4, "2012-02-29T10:00:00" },
    };
    // By reference, because a row owns its event through a unique_ptr and cannot be copied.
    for (const Row &r : rows)
        EXPECT_EQ(text(event_rec_step(r.e.get(), r.e->start_date, r.n)), r.expected) << r.what;

    // Stepping from a clamped occurrence carries its day forward ...
    EventPtr jan31(series(3, 1, 0, at(2024, 1, 31), 3600));
    EXPECT_EQ(text(event_rec_step(jan31.get(), at(2024, 2, 29), 1)), "2024-03-29T10:00:00");
    // ... but the next occurrence is counted from the start.
    EXPECT_EQ(text(event_rec_next(jan31.get(), at(2024, 2, 29))), "2024-03-31T10:00:00");
    EXPECT_EQ(text(event_rec_next(jan31.get(), at(2024, 3, 31))), "2024-04-30T10:00:00");
    EventPtr leap(series(4, 1, 0, at(2008, 2, 29), 3600));
    // 28 February 2011 is occurrence 3 and the next is number 4. 2012 is a leap year, so the day
    // returns to the 29th.
    EXPECT_EQ(text(event_rec_next(leap.get(), at(2011, 2, 28))), "2012-02-29T10:00:00");

    // The event pointers are borrowed from jan31 and leap above. An occurrence exactly at x counts
    // as found, while x one hour later moves on to the next one.
    struct First
    {
        const char *what;
        event_object *e;
        s_datetime x;
        const char *expected;
        int index;
    } firsts[] = {
        { "monthly 31st from 1 Feb", jan31.get(), at(2024, 2, 1, 0), "2024-02-29T10:00:00", 1 },
        { "monthly 31st from 29 Feb after the time", jan31.get(), at(2024, 2, 29, 11), "2024-03-31T10:00:00", 2 },
        { "monthly 31st from 30 Apr at the time", jan31.get(), at(2024, 4, 30), "2024-04-30T10:00:00", 3 },
        { "yearly 29 Feb from 28 Feb 2009", leap.get(), at(2009, 2, 28, 0), "2009-02-28T10:00:00", 1 },
        { "yearly 29 Feb from 1 Mar 2009", leap.get(), at(2009, 3, 1, 0), "2010-02-28T10:00:00", 2 },
        { "yearly 29 Feb from 28 Feb 2011 late", leap.get(), at(2011, 2, 28, 12), "2012-02-29T10:00:00", 4 },
    };
    for (const First &f : firsts) {
        int index = -1;
        EXPECT_EQ(text(event_rec_first_from(f.e, f.x, &index)), f.expected) << f.what;
        EXPECT_EQ(index, f.index) << f.what;
    }
}

// The Part's own examples and the results that used to contradict its definitions.
TEST(EventRecurrence, EdgeCasesAndMends)
{
    EventPtr endless(series(1, 1, 0, at(2024, 1, 1), 3600));
    EXPECT_EQ(text(event_rec_series_end(endless.get())), "6666-12-31T23:59:59");

    // The count gives the repeats after the start, so 2 means three occurrences: 1, 2 and 3
    // January.
    EventPtr three(series(1, 1, 0, at(2024, 1, 1), 3600, 2));
    EXPECT_EQ(text(event_rec_next(three.get(), at(2024, 1, 2))), "2024-01-03T10:00:00");
    EXPECT_EQ(text(event_rec_next(three.get(), at(2024, 1, 3))), "-");
    EXPECT_EQ(text(event_rec_series_end(three.get())), "2024-01-03T11:00:00");

    // The end of a series is the end of its last occurrence, also when the
    // first one ends on another weekday (stepping the first end would give
    // Thursday 02:00, before the last occurrence even starts).
    EventPtr overnight(series(2, 1, 1 | 1 << 3, at(2024, 1, 1, 22), 4 * 3600, 1));
    // The first runs from Monday 22:00 to Tuesday 02:00. The last starts on Thursday 4 January at
    // 22:00 and so ends on Friday at 02:00.
    EXPECT_EQ(text(event_rec_series_end(overnight.get())), "2024-01-05T02:00:00");
    EXPECT_EQ(text(event_rec_next(overnight.get(), overnight->start_date)), "2024-01-04T22:00:00");
    EXPECT_EQ(event_rec_normalize(overnight.get()), 1);

    // Daily, interval 3, from day 0: from day 4 and from day 3 after the time, day 6.
    EventPtr every3(series(1, 3, 0, at(2024, 1, 1), 3600));
    int index = -1;
    // Occurrences fall on 1, 4 and 7 January, so the 7th has index 2.
    EXPECT_EQ(text(event_rec_first_from(every3.get(), at(2024, 1, 5, 0), &index)), "2024-01-07T10:00:00");
    EXPECT_EQ(index, 2);
    EXPECT_EQ(text(event_rec_first_from(every3.get(), at(2024, 1, 4, 11), &index)), "2024-01-07T10:00:00");
    EXPECT_EQ(index, 2);

    // Weekly, interval 2, Monday and Thursday from a Monday.
    EventPtr biweekly(series(2, 2, 1 | 1 << 3, at(2024, 1, 1), 3600));
    // Occurrences 0 and 1 are 1 and 4 January, and the week from the 8th is skipped. The Friday
    // before it and its Monday, Thursday and Sunday must therefore all lead to the 15th.
    for (s_datetime x : { at(2024, 1, 5, 0), at(2024, 1, 8, 0), at(2024, 1, 11, 12), at(2024, 1, 14, 23) }) {
        EXPECT_EQ(text(event_rec_first_from(biweekly.get(), x, &index)), "2024-01-15T10:00:00") << text(x);
        EXPECT_EQ(index, 2) << text(x);
    }

    // A count of 0 leaves the start alone, so normalizing turns the series into a single event.
    EventPtr single(series(1, 1, 0, at(2024, 1, 1), 3600, 0));
    EXPECT_EQ(event_rec_normalize(single.get()), 0);
    EXPECT_EQ(single->rec_rule, EVENT_REC_NONE);

    EventPtr ten(series(1, 1, 0, at(2024, 1, 1), 3600, 10));
    EventPtr cut(event_occurrence_series(ten.get(), 4));
    ASSERT_TRUE(cut);
    EXPECT_EQ(text(cut->start_date), "2024-01-05T10:00:00");
    EXPECT_EQ(text(cut->end_date), "2024-01-05T11:00:00");
    // Ten repeats less the four before the cut leave six. The last valid index is 10, which is why
    // 11 yields no series.
    EXPECT_EQ(cut->rec_count, 6);
    EXPECT_FALSE(event_occurrence_series(ten.get(), 11));

    // Yearly first-from is never before x.
    EventPtr june(series(4, 1, 0, at(2008, 6, 20), 3600));
    // Occurrence 2, on 20 June 2010, lies five days before x, so the answer is the one in 2011.
    EXPECT_EQ(text(event_rec_first_from(june.get(), at(2010, 6, 25), &index)), "2011-06-20T10:00:00");
    EXPECT_EQ(index, 3);

    // The last index with an end date: the last occurrence starting at or before it.
    struct Last
    {
        s_datetime until;
        int expected;
    } lasts[] = {
        { at(2024, 1, 10, 10), 9 }, // exactly at an occurrence
        { at(2024, 1, 10, 9), 8 }, // just before one
        { at(2024, 1, 10, 23), 9 }, // later that day
        { at(2024, 1, 1, 10), 0 }, // the start alone
    };
    for (const Last &l : lasts) {
        // The count of -1 is ignored by its setter, so the end date alone limits the series. Nine
        // days after 1 January is the 10th, hence index 9.
        EventPtr e(series(1, 1, 0, at(2024, 1, 1), 3600, -1, l.until));
        EXPECT_EQ(event_rec_last_index(e.get()), l.expected) << text(l.until);
    }

    // Overlap with an occurrence that began before the window and still runs.
    EventPtr daily(series(1, 1, 0, at(2024, 1, 1), 7200));
    EXPECT_EQ(event_rec_overlaps(daily.get(), at(2024, 1, 3, 11), at(2024, 1, 3, 11, 30), &index), 1);
    EXPECT_EQ(index, 2);
    // The occurrence runs from 10:00 to 12:00 and the window opens at 12:00. Touching at the end
    // is no overlap.
    EXPECT_EQ(event_rec_overlaps(daily.get(), at(2024, 1, 3, 12), at(2024, 1, 3, 13), &index), 0);
    EventPtr meeting(series(0, 1, 0, at(2024, 1, 1), 7200));
    EXPECT_EQ(event_rec_overlaps(meeting.get(), at(2024, 1, 1, 11), at(2024, 1, 1, 11, 30), &index), 1);
    EXPECT_EQ(event_rec_overlaps(meeting.get(), at(2024, 1, 1, 12, 30), at(2024, 1, 1, 13), &index), 0);
    EXPECT_EQ(event_rec_overlaps(meeting.get(), at(2023, 12, 31, 9), at(2024, 1, 1, 9), &index), 0);

    // A single event has no next occurrence; a step of 0 from the start is the start.
    EXPECT_EQ(text(event_rec_next(meeting.get(), meeting->start_date)), "-");
    EXPECT_EQ(text(event_rec_step(meeting.get(), meeting->start_date, 0)), "2024-01-01T10:00:00");
    EXPECT_EQ(text(event_rec_step(meeting.get(), meeting->start_date, 1)), "-");
    // Written directly, as are the interval and the mask below, to hand the functions values the
    // setters are not asked to produce.
    meeting->rec_rule = 9;
    EXPECT_EQ(text(event_rec_step(meeting.get(), meeting->start_date, 1)), "-") << "unknown rule";

    // An interval below 1 (a row written by another program) counts as 1.
    EventPtr zero(series(1, 1, 0, at(2024, 1, 1), 3600));
    zero->rec_interval = 0;
    EXPECT_EQ(text(event_rec_first_from(zero.get(), at(2024, 1, 5, 0), &index)), "2024-01-05T10:00:00");
    EXPECT_EQ(text(event_rec_next(zero.get(), zero->start_date)), "2024-01-02T10:00:00");

    // A weekly mask without days has no steps.
    EventPtr noDays(series(2, 1, 0, at(2024, 1, 1), 3600));
    noDays->rec_day_mask = 0;
    EXPECT_EQ(text(event_rec_step(noDays.get(), noDays->start_date, 1)), "-");
    EXPECT_EQ(text(event_rec_next(noDays.get(), noDays->start_date)), "-");
}

TEST(EventRecurrence, ExceptionsAndDump)
{
    EventPtr e(series(1, 1, 0, at(2024, 1, 1), 3600, 3));
    // The exception is stored at midnight while the occurrence starts at 10:00. Matching goes by
    // the day.
    ASSERT_TRUE(event_add_exdate(e.get(), at(2024, 1, 2, 0)));
    EXPECT_TRUE(event_is_exdate(e.get(), at(2024, 1, 2, 10))) << "same day, other time";
    EXPECT_FALSE(event_is_exdate(e.get(), at(2024, 1, 3)));
    // The series end stays with the occurrences: exceptions are the caller's to skip.
    EXPECT_EQ(text(event_rec_next(e.get(), at(2024, 1, 1))), "2024-01-02T10:00:00");

    testing::internal::CaptureStdout();
    const int printed = event_rec_dump(e.get());
    // Ends the capture before anything is compared, since gtest would otherwise print a failure
    // into the captured text.
    const std::string out = testing::internal::GetCapturedStdout();
    // Three repeats and the start make four lines. The excepted day is marked but still printed
    // and counted.
    EXPECT_EQ(printed, 4);
    EXPECT_EQ(out,
        "00 ---> 2024-01-01T10:00:00 Mon\n"
        "01 ---> 2024-01-02T10:00:00 Tue EXDATE\n"
        "02 ---> 2024-01-03T10:00:00 Wed\n"
        "03 ---> 2024-01-04T10:00:00 Thu\n");
}

} // namespace
