// Safe strings: growth, fixed buffers, comparison, the SQL builders (run
// through SQLite), and the Latin-1/UTF-8 helpers.
#include "csupport/safe_string.h"
#include "csupport/utf8_text.h"

#include "alloc_sweep.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

// Frees a string through safe_string_free when its SsPtr goes out of scope, on early returns from
// failed asserts too.
struct SsDeleter
{
    void operator()(safe_string *s) const { safe_string_free(s); }
};
using SsPtr = std::unique_ptr<safe_string, SsDeleter>;

// Reads by length and not up to the terminator, so a NUL inside the text takes part in
// comparisons.
std::string bytes(const safe_string *s) { return std::string(s->buffer, s->length); }

TEST(SafeString, GrowsByWholeSteps)
{
    SsPtr s(safe_string_new(4, 4));
    ASSERT_TRUE(s);
    ASSERT_EQ(safe_string_append_bytes(s.get(), "0123456789", 10), 1);
    // The capacity grows from 4 by three steps of 4. 12 would already hold the ten bytes, so the
    // growth is by whole steps but not to the smallest fit.
    EXPECT_EQ(s->capacity, 16u);
    EXPECT_EQ(s->length, 10u);
    EXPECT_EQ(s->buffer[10], '\0');
    // The buffer is two bytes larger than the capacity: with 16 there, index 16 is kept for the
    // terminator and index 17 holds the marker 'D'.
    EXPECT_EQ(s->buffer[17], 'D');
    // One byte at a time past the capacity grows by exactly one step.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(safe_string_append_char(s.get(), 'x'), 1);
    // Ten bytes and seven more make 17, one over 16, so one step of 4 leads to 20.
    EXPECT_EQ(s->capacity, 20u);
    EXPECT_EQ(bytes(s.get()), "0123456789xxxxxxx");
    // The two appenders treat null differently: the one with a length accepts it and adds nothing,
    // the one for C strings returns 0.
    EXPECT_EQ(safe_string_append_bytes(s.get(), nullptr, 5), 1);
    EXPECT_EQ(safe_string_append(s.get(), nullptr), 0);
    ASSERT_EQ(safe_string_clear(s.get()), 1);
    EXPECT_EQ(s->capacity, 4u) << "clearing restores the initial capacity";
    EXPECT_EQ(s->length, 0u);
}

TEST(SafeString, FixedBufferNeverGrows)
{
    char buffer[8];
    SsPtr s(safe_string_new_fixed(buffer, sizeof buffer));
    ASSERT_TRUE(s);
    // Two of the eight bytes go to the terminator and the marker, which leaves six for text.
    EXPECT_EQ(s->capacity, 6u);
    EXPECT_EQ(buffer[7], 'D');
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(safe_string_append_char(s.get(), char('a' + i)), 1);
    EXPECT_EQ(safe_string_append_char(s.get(), 'g'), 0);
    EXPECT_EQ(safe_string_append(s.get(), "z"), 0);
    EXPECT_STREQ(buffer, "abcdef") << "a refused append leaves the content";
    // SQL quoting goes on past a byte that does not fit and reports it.
    ASSERT_EQ(safe_string_clear(s.get()), 1);
    // Unlike a plain append, which is refused whole, this one keeps the six bytes that fit. The
    // result 0 is the only sign that the text was cut.
    EXPECT_EQ(safe_string_append_sql(s.get(), "abcdefgh", -1, 0), 0);
    EXPECT_STREQ(buffer, "abcdef");
    // safe_string_release hands back the caller's own buffer. The SsPtr must let go of the string
    // first, or its deleter would free the same string a second time.
    EXPECT_EQ(buffer, safe_string_release(s.release()));
}

TEST(SafeString, FixedBufferUnderTwoBytesIsRefused)
{
    char buffer[2];
    EXPECT_EQ(safe_string_new_fixed(buffer, 0), nullptr);
    EXPECT_EQ(safe_string_new_fixed(buffer, 1), nullptr);
    EXPECT_EQ(safe_string_new_fixed(nullptr, 8), nullptr);
    // Two bytes are the least that works: one for the terminator and one for the marker. The
    // string is valid but has capacity 0, so even a single character is refused.
    SsPtr s(safe_string_new_fixed(buffer, 2));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->capacity, 0u);
    EXPECT_EQ(safe_string_append_char(s.get(), 'a'), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'D');
}

TEST(SafeString, CompareAndHash)
{
    struct Row
    {
        const char *a;
        const char *b;
        int expected;
    };
    // A string that begins the other one compares as greater: "ab" against "abc" gives 1, the
    // reverse of strcmp. Otherwise the first differing byte decides, taken as unsigned, so \xe4
    // comes after 'a'.
    const Row rows[] = { { "ab", "abc", 1 }, { "abc", "abd", -1 }, { "abd", "abc", 1 }, { "abc", "abc", 0 },
        { "\xe4", "a", 1 }, { "", "", 0 } };
    for (const Row &r : rows) {
        SsPtr a(safe_string_new(4, 4)), b(safe_string_new(4, 4));
        safe_string_append(a.get(), r.a);
        safe_string_append(b.get(), r.b);
        EXPECT_EQ(safe_string_compare(a.get(), b.get()), r.expected) << r.a << " vs " << r.b;
    }
    SsPtr s(safe_string_new(4, 4));
    // Null is allowed on either side: it equals null and comes before a string.
    EXPECT_EQ(safe_string_compare(nullptr, nullptr), 0);
    EXPECT_EQ(safe_string_compare(nullptr, s.get()), -1);
    EXPECT_EQ(safe_string_compare(s.get(), nullptr), 1);
    EXPECT_EQ(safe_string_hash(s.get()), 5381u);
    safe_string_append(s.get(), "a");
    // The hash starts at 5381 and multiplies by 33 before adding each byte: 5381 * 33 + 97 =
    // 177670. For \xff it adds -1, though the comparison reads the same byte as 255.
    EXPECT_EQ(safe_string_hash(s.get()), 177670u);
    safe_string_assign_text(s.get(), "\xff");
    EXPECT_EQ(safe_string_hash(s.get()), 5381u * 33u - 1u) << "bytes count as signed";
}

TEST(SafeString, DupAssignAndAccessors)
{
    char buffer[16];
    SsPtr fixed(safe_string_new_fixed(buffer, sizeof buffer));
    safe_string_append_bytes(fixed.get(), "a\0b", 3);
    SsPtr copy(safe_string_dup(fixed.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(bytes(copy.get()), std::string("a\0b", 3));
    // The copy takes its length, 3, as capacity, step and initial capacity instead of the source's
    // values. It has a buffer of its own, so it can grow although the source is fixed.
    EXPECT_EQ(copy->capacity, 3u);
    EXPECT_EQ(copy->step, 3u);
    EXPECT_EQ(copy->initial_capacity, 3);
    EXPECT_NE(copy->buffer, buffer);
    EXPECT_EQ(safe_string_append(copy.get(), "more"), 1) << "an own buffer grows";

    SsPtr s(safe_string_new(2, 8));
    // The result is the target itself. Here the text ends at the NUL, whereas safe_string_dup
    // above kept all three bytes.
    EXPECT_EQ(safe_string_assign(s.get(), fixed.get()), s.get());
    EXPECT_EQ(bytes(s.get()), "a") << "assign stops at the first NUL";
    EXPECT_EQ(safe_string_assign_int(s.get(), -17), 1);
    EXPECT_STREQ(safe_string_data(s.get()), "-17");
    EXPECT_EQ(safe_string_char_at(s.get(), 0), '-');
    // "-17" has length 3, so index 3 is the terminator. It may be read, but setting it is refused,
    // which keeps the text terminated.
    EXPECT_EQ(safe_string_char_at(s.get(), 3), '\0');
    EXPECT_EQ(safe_string_set_char(s.get(), 3, 'x'), 0);
    EXPECT_EQ(safe_string_set_char(s.get(), 0, '+'), 1);
    char out[3];
    // The size counts the terminator, so three bytes take "+1" and the 7 is cut off.
    EXPECT_STREQ(safe_string_copy_out(out, s.get(), sizeof out), "+1");
    EXPECT_EQ(safe_string_append_sep(s.get(), ", "), 1);
    SsPtr empty(safe_string_new(2, 8));
    // Nothing is added to an empty string, and 0 says so. A loop can thus call this before each
    // item without getting a separator in front of the first.
    EXPECT_EQ(safe_string_append_sep(empty.get(), ", "), 0);
    EXPECT_EQ(empty->length, 0u);
}

TEST(SafeString, AppendToItself)
{
    // The small start and step leave little spare room, so that the buffer may have to grow while
    // it is also the source. A source pointer taken before such growth could point into freed
    // memory.
    SsPtr s(safe_string_new(1, 1));
    safe_string_append(s.get(), "abc");
    ASSERT_EQ(safe_string_append_ss(s.get(), s.get()), 1);
    EXPECT_EQ(bytes(s.get()), "abcabc");
    // Clearing the target before reading the source would lose the text here, since both are the
    // same string.
    EXPECT_EQ(safe_string_assign(s.get(), s.get()), s.get());
    EXPECT_EQ(bytes(s.get()), "abcabc") << "assigning a string to itself keeps it";
}

TEST(SafeString, AllocationFailuresAreReported)
{
    cstest::sweepAllocations("grow", [] {
        // The string is created inside the swept body, so its own allocations are made to fail as
        // well.
        SsPtr s(safe_string_new(1, 1));
        if (!s)
            return false;
        const bool ok = safe_string_append(s.get(), "0123456789") == 1;
        if (!ok) {
            // A failed growth adds nothing, not even the bytes that would have fitted.
            EXPECT_EQ(s->length, 0u);
        }
        return ok;
    });
    cstest::sweepAllocations("clear", [] {
        SsPtr s(safe_string_new(1, 1));
        if (!s || !safe_string_append(s.get(), "abc"))
            return false;
        // Clearing goes back to the initial capacity and so may need memory. Whether that succeeds
        // or not, the string must read as empty and stay terminated.
        const bool ok = safe_string_clear(s.get()) == 1;
        EXPECT_EQ(s->length, 0u);
        EXPECT_EQ(s->buffer[0], '\0');
        return ok && safe_string_append(s.get(), "xyz") == 1;
    });
    cstest::sweepAllocations("dup", [] {
        SsPtr s(safe_string_new(4, 4));
        if (!s)
            return false;
        SsPtr d(safe_string_dup(s.get()));
        return d != nullptr;
    });
    // A size no allocation can serve reads as out of memory too.
    const char text[] = "x";
    // The buffer needs two bytes more than the capacity. In 32 bits UINT32_MAX + 2 wraps to 1, so
    // the size has to be worked out in a wider type. The second length claims far more than text
    // holds, so the call must fail before reading the input.
    const std::pair<const char *, std::function<void *()>> oversized[] = {
        { "new", [] { return safe_string_new(UINT32_MAX, 1); } },
        { "utf8", [&] { return text_dup_utf8(text, INT32_MAX, nullptr, 1); } },
    };
    for (const auto &o : oversized) {
        // A successful creation sets the flag to 0 first, so the 1 checked below comes from the
        // oversized call.
        SsPtr ok(safe_string_new(1, 1));
        ASSERT_EQ(last_call_failed, 0);
        EXPECT_EQ(o.second(), nullptr) << o.first;
        EXPECT_EQ(last_call_failed, 1) << o.first;
    }
}

// Runs SQL built by the appenders through SQLite; `viaFormat` passes the text
// through SQLite's printf first, as the database layer does with these texts.
class SqlRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture for each test, so each one starts with its own empty
        // database in memory.
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(name TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(db); }

    // The value is bound as a parameter and bypasses the string builders, so the stored row does
    // not depend on the code under test.
    void insert(const char *value)
    {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, value, -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        // Each statement must be finalized before TearDown, because sqlite3_close refuses to close
        // a connection that still has open ones.
        sqlite3_finalize(st);
    }

    // First column of the first row, or "<none>".
    std::string query(const std::string &sql, bool viaFormat)
    {
        // With viaFormat the SQL is itself the format: %% turns into %, and a single % would be
        // read as a conversion without an argument. Otherwise it passes through "%s" unchanged.
        char *text = viaFormat ? sqlite3_mprintf(sql.c_str()) : sqlite3_mprintf("%s", sql.c_str());
        sqlite3_stmt *st = nullptr;
        // Stays in place when SQLite cannot parse the text, so broken quoting shows up as
        // "<error>" and not as an empty result.
        std::string result = "<error>";
        if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) == SQLITE_OK) {
            result = "<none>";
            // The column text belongs to the statement and is gone after sqlite3_finalize, so it
            // is copied into result first.
            if (sqlite3_step(st) == SQLITE_ROW)
                result = sqlite3_column_type(st, 0) == SQLITE_NULL
                    ? "<null>"
                    : reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
        sqlite3_free(text);
        return result;
    }

    sqlite3 *db = nullptr;
};

// Each value would break careless quoting in its own way: by ending the literal early, by starting
// a comment, by acting as a printf conversion, or by being empty.
const char *const kAwkwardValues[]
    = { "it's 5%", "O'Neil", "''", "%s%n%%", "a\"b", "-- x", "'; DROP TABLE t; --", "\xc3\xa4", "" };

TEST_F(SqlRoundTrip, QuotedValuesReadBackUnchanged)
{
    for (const char *value : kAwkwardValues) {
        SsPtr s(safe_string_new(16, 16));
        safe_string_append(s.get(), "SELECT ");
        // The length -1 takes the text up to its NUL, and the last argument 1 adds the surrounding
        // quotes. The result goes through printf, so each % must be doubled.
        ASSERT_EQ(safe_string_append_sql(s.get(), value, -1, 1), 1);
        EXPECT_EQ(query(bytes(s.get()), true), value);
    }
    SsPtr s(safe_string_new(16, 16));
    safe_string_append_sql(s.get(), "it's 5%", -1, 1);
    EXPECT_EQ(bytes(s.get()), "'it''s 5%%'");
    safe_string_clear(s.get());
    // The length counts source bytes: two of them, a and the quote, become three in the output.
    // With 0 as last argument no quotes are put around it.
    safe_string_append_sql(s.get(), "a'bc", 2, 0);
    EXPECT_EQ(bytes(s.get()), "a''");
}

TEST_F(SqlRoundTrip, ConditionsFindExactlyTheirRow)
{
    // All rows are in place before the first query, so a condition that matches too much can
    // return a wrong row.
    for (const char *value : kAwkwardValues)
        insert(value);
    for (const char *value : kAwkwardValues) {
        SsPtr s(safe_string_new(16, 16));
        int first = 1;
        safe_string_append(s.get(), "SELECT name FROM t");
        // The word is written only while first is 1, and first then drops to 0. The later call
        // with "AND" adds nothing; otherwise the SQL would end in a dangling AND and give
        // "<error>".
        safe_string_append_once(s.get(), "WHERE", &first);
        ASSERT_EQ(safe_string_append_cond(s.get(), "name", "=", value), 1);
        EXPECT_EQ(first, 0);
        safe_string_append_once(s.get(), "AND", &first);
        // safe_string_append_cond leaves a % single, so its text must not be passed through
        // printf.
        EXPECT_EQ(query(bytes(s.get()), false), value);
    }
    SsPtr s(safe_string_new(16, 16));
    safe_string_append_cond(s.get(), "name", "=", "O'Neil");
    EXPECT_EQ(bytes(s.get()), " name='O''Neil'");
    safe_string_clear(s.get());
    // Null becomes the bare word NULL and not a quoted text. In a WHERE clause that comparison is
    // true for no row.
    safe_string_append_cond(s.get(), "name", "=", nullptr);
    EXPECT_EQ(bytes(s.get()), " name=NULL");
    safe_string_clear(s.get());
    safe_string_append(s.get(), "SELECT count(*) FROM t WHERE");
    safe_string_append_cond_int(s.get(), "length(name)", ">=", 7);
    safe_string_append_words(s.get(), "AND", "name", "<> ''");
    // Only "it's 5%", with seven characters, and the DROP TABLE text are long enough.
    EXPECT_EQ(query(bytes(s.get()), false), "2");
}

TEST_F(SqlRoundTrip, LikeAndDoubleQuotedNames)
{
    for (const char *value : { "50% off", "50 percent", "it's", "x50% off" })
        insert(value);
    struct Row
    {
        const char *pattern;
        int flags;
        const char *count;
    };
    // Flag 1 puts a wildcard before the pattern, 2 puts one after it, and 3 does both. A % in the
    // pattern stays a wildcard: "50%" with flag 1 acts as %50% and finds "50 percent" too, while
    // "50" with flag 2 leaves out "x50% off".
    const Row rows[] = { { "50% off", 0, "1" }, { "50%", 1, "3" }, { "50", 2, "2" }, { "'s", 1, "1" }, { "0%", 3, "3" },
        { "it's", 0, "1" } };
    for (const Row &r : rows) {
        SsPtr s(safe_string_new(16, 16));
        safe_string_append(s.get(), "SELECT count(*) FROM t WHERE ");
        ASSERT_EQ(safe_string_append_like(s.get(), "name", r.pattern, r.flags), 1);
        EXPECT_EQ(query(bytes(s.get()), true), r.count) << r.pattern << " flags " << r.flags;
        // The same text works without printf, because LIKE treats two % in a row like one.
        EXPECT_EQ(query(bytes(s.get()), false), r.count) << "unformatted: " << r.pattern;
    }
    SsPtr s(safe_string_new(16, 16));
    safe_string_append(s.get(), "CREATE TABLE ");
    // The quote inside the name is doubled in the SQL; reading sqlite_master shows that SQLite
    // stored it single.
    safe_string_append_dquoted(s.get(), "we\"ird name");
    safe_string_append(s.get(), "(x)");
    ASSERT_EQ(sqlite3_exec(db, safe_string_data(s.get()), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE name LIKE 'we%'", false), "we\"ird name");
}

TEST(TextConversion, Latin1AndUtf8)
{
    int32_t n = -1;
    char *u = text_dup_utf8("\xe4x", -1, &n, 1);
    // The byte \xe4 becomes two bytes, so n is 3 and does not count the terminator. With 0 as last
    // argument the text is only copied.
    EXPECT_STREQ(u, "\xc3\xa4x");
    EXPECT_EQ(n, 3);
    sfl_free(u);
    char *same = text_dup_utf8("\xe4", -1, &n, 0);
    EXPECT_STREQ(same, "\xe4");
    sfl_free(same);

    struct Row
    {
        // std::string keeps the length of the row with a NUL inside, which a C string would cut
        // short.
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        { "\xc3\xa4", "\xe4" }, { "\xe2\x82\xac", "" }, // above 255: dropped
        { "a\xc4\x80z", "az" }, // U+0100 dropped
        { "\x80\xfe\xff"
          "b",
            "b" }, // stray bytes skipped one at a time
        { "\xc3", "" }, // cut short at the end
        { "ab\xe2\x82", "ab" }, { "\xf0\x9f\x98\x80!", "!" },
        { std::string("\xc3\x00z", 3), "z" }, // the pair is consumed
    };
    for (const Row &r : rows) {
        char *l = text_dup_latin1(r.in.data(), int32_t(r.in.size()), &n, 1);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(std::string(l, size_t(n)), r.out);
        sfl_free(l);
    }
}

TEST(Utf8Compare, ValuesWeightsAndPrefixes)
{
    EXPECT_EQ(utf8_compare("abc", "abc"), 0);
    EXPECT_LT(utf8_compare("ab", "abc"), 0);
    EXPECT_EQ(utf8_compare("\xc3\xa4", "\xc3\xa4"), 0);
    // Characters are compared by code: ä is 228 and b is 98, so ä comes later here, unlike in the
    // weighted order.
    EXPECT_GT(utf8_compare("\xc3\xa4", "b"), 0);
    // Weighted: Ä sorts between A and B, case does not count.
    EXPECT_LT(utf8_compare_weighted("\xc3\x84pfel", "Birne"), 0);
    EXPECT_GT(utf8_compare_weighted("\xc3\x84pfel", "apfel"), 0);
    EXPECT_EQ(utf8_compare_weighted("ABC", "abc"), 0);
    EXPECT_EQ(utf8_compare_weighted("a1", "a2"), 0) << "digits weigh alike";
    // The first three letters are equal and the fourth decides, a before b, so the ß is never
    // reached.
    EXPECT_LT(utf8_compare_weighted("stra\xc3\x9f"
                                    "e",
                  "strb"),
        0);
    // The '*' ends the comparison, so whatever follows "abc" is ignored. As with the other
    // comparisons, 0 means a match.
    EXPECT_EQ(utf8_match_prefix("abcdef", "abc*"), 0);
    EXPECT_NE(utf8_match_prefix("abd", "abc*"), 0);
    EXPECT_EQ(utf8_match_prefix_weighted("ABCdef", "abc*"), 0);
    EXPECT_EQ(utf8_collation_weights['Q'], 20);
    // The table is indexed by the Latin-1 code, where 0xDF is ß. Changing a weight changes the
    // weighted order.
    EXPECT_EQ(utf8_collation_weights[0xDF], 31);
    EXPECT_EQ(utf8_length("a\xc3\xa4z"), 3);
    // A lead byte without its second byte counts as one character.
    EXPECT_EQ(utf8_length("a\xc3"), 2);
}

TEST(Utf8Compare, LeadByteAtTheEndStaysInside)
{
    // After the lead byte comes only the terminator. Taking that as a second byte would move p
    // onto it, and a caller stepping on from there would leave the text.
    const char text[] = "a\xc3";
    const char *p = text + 1;
    EXPECT_EQ(utf8_char_latin1(&p), 0xC3);
    EXPECT_EQ(p, text + 1) << "the position stays on the lead byte";
    EXPECT_NE(utf8_compare("a\xc3",
                  "a\xc3"
                  "b"),
        0);
}

} // namespace
