// The message table: lookups falling back to the key, .lng tables made with
// the mklng tool, damaged tables, and texts used as formats only when their
// conversions match the key's.
#include "csupport/loc.h"
#include "csupport/prop_map.h"

#include "alloc_sweep.h"
#include "test_env.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Builds .lng files by running the mklng program, loads them into a loc_table and compares lookups
// and formatted texts with what the source lines promise. makeTable returns the path without
// language and ending, since loc_load adds both, and LocPtr frees the table when a test ends, even
// after a failed ASSERT. Some tests shorten the finished file before loading it, and others
// capture what the loader prints to stderr. The final test pairs keys with texts and works out the
// expected output with snprintf.
struct LocDeleter
{
    void operator()(loc_table *t) const { loc_free(t); }
};
using LocPtr = std::unique_ptr<loc_table, LocDeleter>;

// Writes "<dir>/<base>_<lang>.lng" with mklng from key<TAB>text lines and
// returns "<dir>/<base>".
std::string makeTable(const std::string &lines, const char *lang = "de")
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("lng"));
    const QString text = dir + QStringLiteral("/table.txt");
    // EXPECT and not ASSERT, because ASSERT_* cannot be used in a function that returns a value.
    EXPECT_TRUE(zq::test::writeFile(text, QByteArray::fromStdString(lines)));
    const QString out = dir + QStringLiteral("/msgs_") + QLatin1String(lang) + QStringLiteral(".lng");
    // Waits for the tool to finish and gives its exit code; a tool that cannot start or crashes
    // gives a negative number, so 0 means the table was written.
    EXPECT_EQ(QProcess::execute(zq::test::program(QStringLiteral("mklng")), { text, out }), 0);
    return (dir + QStringLiteral("/msgs")).toStdString();
}

// Swaps file descriptor 2 itself, so output written by C code is caught as well as that of C++
// streams. The old descriptor is kept in a duplicate and put back before the file is read.
std::string captureStderr(const std::function<void()> &run)
{
    // Sends text still waiting in the buffer to the real stderr, so it does not end up in the
    // capture.
    std::fflush(stderr);
    // mkstemp overwrites the X characters with the chosen name, so this must be a writable array.
    char path[] = "/tmp/cs_errXXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(2);
    dup2(fd, 2);
    run();
    // Must come before stderr is put back, or buffered output from run() would miss the file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Opened anew by name so that reading starts at the beginning; fd shares its position with the
    // writes and stands at the end.
    std::ifstream in(path);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    close(fd);
    unlink(path);
    return out;
}

TEST(MessageTable, EmptyTableYieldsTheKeys)
{
    LocPtr t(loc_new());
    ASSERT_TRUE(t);
    EXPECT_STREQ(loc_get(t.get(), "db_check", 0), "db_check");
    // The last argument decides what a missing key gives: 0 returns the key itself, 1 an empty
    // string.
    EXPECT_STREQ(loc_get(t.get(), "db_check", 1), "");
    char b[32];
    EXPECT_STREQ(loc_format(t.get(), "db_check %s: %d", b, sizeof b, "x.db", 3), "db_check x.db: 3");
    EXPECT_STREQ(loc_format(t.get(), nullptr, b, sizeof b), "");
    EXPECT_STREQ(loc_printf(t.get(), "%s=%i", "a", 1), "a=1");
    // Even without a table the key serves as the format.
    EXPECT_STREQ(loc_printf(nullptr, "plain"), "plain");
}

TEST(MessageTable, KeyBuilders)
{
    EXPECT_STREQ(loc_key_hex8("err", 10), "err_0x0a");
    EXPECT_STREQ(loc_key_int("err", -3), "err_-3");
    EXPECT_STREQ(loc_key_hex16("err", 10), "err_0x000a");
    EXPECT_STREQ(loc_key_hex32("err", 0xABCDEFul), "err_0x00abcdef");
    const std::string longBase(100, 'b');
    // A built key holds at most 63 characters. The long base fills all of them, so the "_1" suffix
    // is cut off.
    EXPECT_EQ(std::string(loc_key_int(longBase.c_str(), 1)), longBase.substr(0, 63));
}

TEST(MessageTable, LoadsTablesAndCutsLongFields)
{
    const std::string longKey(70, 'k');
    const std::string longText(5000, 't');
    // The escapes reach mklng as typed, backslash included, and the tool turns them into single
    // bytes.
    const std::string base = makeTable("greet\tHallo %s\n"
                                       "dup\tfirst\n"
                                       "dup\tsecond\n"
                                       "umlaut\t\\xe4\\xf6\n"
        + longKey + "\t" + longText
        + "\n"
          "after\tstill read\n");
    LocPtr t(loc_new());
    ASSERT_EQ(loc_load(t.get(), base.c_str(), "de"), 1);
    EXPECT_STREQ(loc_get(t.get(), "greet", 0), "Hallo %s");
    EXPECT_STREQ(loc_get(t.get(), "dup", 0), "first") << "the first entry of a key wins";
    EXPECT_STREQ(loc_get(t.get(), "umlaut", 0), "\xe4\xf6") << "bytes as stored";
    // Keys are cut to 63 characters and texts to 4095, so the entry is found under its shortened
    // key. The check of "after" then shows that the reader skipped the rest of the long fields and
    // found the next entry.
    EXPECT_EQ(std::string(loc_get(t.get(), longKey.substr(0, 63).c_str(), 1)), longText.substr(0, 4095));
    EXPECT_STREQ(loc_get(t.get(), "after", 0), "still read");
    // Six because both "dup" lines are stored, although a lookup returns only the first.
    EXPECT_EQ(htab_count(t->table), 6);
    char b[32];
    // The stored text wants a string but the key promises none, so using it would make the
    // formatter read an argument that was not passed.
    EXPECT_STREQ(loc_format(t.get(), "greet", b, sizeof b), "greet") << "the key takes no argument";
    EXPECT_STREQ(loc_printf(t.get(), "missing %d", 5), "missing 5");
}

TEST(MessageTable, DamagedAndMissingFiles)
{
    const std::string base = makeTable("one\t1\ntwo\t2\n");
    const std::string path = base + "_de.lng";
    // Count 2, but the file ends after the first entry.
    {
        const QString file = QString::fromStdString(path);
        // Keeps ten bytes: 2 for the count, 2 + 3 for the key "one" and 2 + 1 for the text "1".
        zq::test::writeFile(file, zq::test::readFile(file).left(2 + 2 + 3 + 2 + 1));
    }
    LocPtr t(loc_new());
    // A file that ends early still counts as loaded, with the entries read up to that point.
    EXPECT_EQ(loc_load(t.get(), base.c_str(), "de"), 1);
    EXPECT_EQ(htab_count(t->table), 1);
    EXPECT_STREQ(loc_get(t.get(), "one", 0), "1");
    // Cut inside the second entry's text: the first stays, nothing half-read.
    {
        const std::string b2 = makeTable("one\t1\ntwo\t2222\n");
        const QString file = QString::fromStdString(b2 + "_de.lng");
        const QByteArray bytes = zq::test::readFile(file);
        // Takes two bytes off the text "2222", so the entry's stated length reaches past the end
        // of the file.
        zq::test::writeFile(file, bytes.left(bytes.size() - 2));
        LocPtr t2(loc_new());
        EXPECT_EQ(loc_load(t2.get(), b2.c_str(), "de"), 1);
        EXPECT_EQ(htab_count(t2->table), 1);
    }
    const std::string err = captureStderr([&] { EXPECT_EQ(loc_load(t.get(), base.c_str(), "xx"), 0); });
    EXPECT_EQ(err, "loc_load: No such file or directory\n");
    EXPECT_EQ(htab_count(t->table), 1) << "a failed load leaves the table";
    const std::string longName(300, 'n');
    // Captured only to keep the message out of the test output; what matters is that a name this
    // long fails with 0.
    captureStderr([&] { EXPECT_EQ(loc_load(t.get(), longName.c_str(), "de"), 0); });
}

TEST(MessageTable, LoadSurvivesEveryAllocationFailure)
{
    // Made outside the lambda, so writing the file and running mklng are not part of the swept
    // code.
    const std::string base = makeTable("one\t1\ntwo\t2\nthree\t3\n");
    cstest::sweepAllocationsTolerant("loc_load", [&] {
        LocPtr t(loc_new());
        if (!t)
            return;
        // Running out of memory may cost entries but does not make the load fail. That is why the
        // count is only bounded, and "two" may give its text or fall back to its key.
        EXPECT_EQ(loc_load(t.get(), base.c_str(), "de"), 1);
        EXPECT_LE(htab_count(t->table), 3);
        const char *two = loc_get(t.get(), "two", 0);
        EXPECT_TRUE(std::string(two) == "2" || std::string(two) == "two");
    });
}

// A table's text replaces the key as the format only when it asks for the
// same arguments; otherwise the key (from the program) is the format.
TEST(MessageTable, FileTextsAreFormatsOnlyWhenTheirConversionsMatch)
{
    struct Row
    {
        const char *key;
        const char *text;
        bool used;
    };
    // Conversions match by the type and number of arguments they take, not by letter: %i can stand
    // for %d and %lx for %ld, and widths and %% change nothing. A "*" takes an int of its own, so
    // "%*d" and "%.*i" both use two, but "%*.*d" needs three. Too few conversions also count as a
    // mismatch, and %n, numbered arguments and a lone % are refused.
    const Row rows[] = {
        { "copy %s to %s", "kopiere %s nach %s", true },
        { "count %d", "Anzahl: %5d (%%)", true },
        { "count %d", "Anzahl: %i", true },
        { "count %d", "Anzahl: %s", false },
        { "count %d", "Anzahl: %d %d", false },
        { "count %d", "Anzahl: %n", false },
        { "count %d", "Anzahl: %1$d", false },
        { "count %d", "Anzahl: %", false },
        { "count %d", "Anzahl", false },
        { "size %ld", "Groesse %d", false },
        { "size %ld", "Groesse %lx", true },
        { "ratio %f", "Anteil %.2lf", true },
        { "pad %*d", "pad %d", false },
        { "pad %*d", "auf %*i", true },
        { "pad %*d", "auf %.*i", true },
        { "pad %*d", "auf %*.*d", false },
        { "plain", "schlicht 100%%", true },
        { "plain", "schlicht %s", false },
    };
    // Keys repeat between rows, so each row gets a table of its own.
    for (const Row &r : rows) {
        const std::string base = makeTable(std::string(r.key) + "\t" + r.text + "\n");
        LocPtr t(loc_new());
        ASSERT_EQ(loc_load(t.get(), base.c_str(), "de"), 1);
        const std::string key = r.key;
        const char *format = r.used ? r.text : r.key;
        char expected[128], got[128];
        // The argument types must be fixed in the source for a variadic call, so each kind of key
        // has its own branch. Both calls in a branch get the same arguments, which leaves the
        // chosen format as the only possible difference.
        if (key.find("%s") != std::string::npos) {
            std::snprintf(expected, sizeof expected, format, "a", "b");
            loc_format(t.get(), r.key, got, sizeof got, "a", "b");
        } else if (key.find("%ld") != std::string::npos) {
            std::snprintf(expected, sizeof expected, format, 70000L);
            loc_format(t.get(), r.key, got, sizeof got, 70000L);
        } else if (key.find("%f") != std::string::npos) {
            std::snprintf(expected, sizeof expected, format, 0.25);
            loc_format(t.get(), r.key, got, sizeof got, 0.25);
        } else if (key.find("%*d") != std::string::npos) {
            // 4 is the width or precision and 7 the value: "auf %.*i" gives "auf 0007", while "auf
            // %*i" pads with blanks.
            std::snprintf(expected, sizeof expected, format, 4, 7);
            loc_format(t.get(), r.key, got, sizeof got, 4, 7);
        } else if (key.find("%d") != std::string::npos) {
            std::snprintf(expected, sizeof expected, format, 42);
            loc_format(t.get(), r.key, got, sizeof got, 42);
        } else {
            // The text goes through the formatter even without arguments, so "100%%" must come out
            // as "100%".
            std::snprintf(expected, sizeof expected, "%s", r.used ? "schlicht 100%" : r.key);
            loc_format(t.get(), r.key, got, sizeof got);
        }
        EXPECT_STREQ(got, expected) << r.key << " / " << r.text;
        EXPECT_STREQ(loc_printf(t.get(), "%s", "x"), "x");
    }
}

} // namespace
