// Property maps: setting with change tracking, the key="value" file, and the
// key/value element types.
#include "csupport/prop_map.h"

#include "alloc_sweep.h"
#include "test_env.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frees a map through prop_free when its MapPtr goes out of scope, so a map is released even when
// an ASSERT leaves the test early. unique_ptr skips the deleter for a null pointer, so a failed
// prop_new needs no special case.
struct MapDeleter
{
    void operator()(prop_map *m) const { prop_free(m); }
};
using MapPtr = std::unique_ptr<prop_map, MapDeleter>;

// Keep the returned path and reuse it: another call runs makeTempDir again and need not lead to
// the same place.
std::string tempPath(const char *name)
{
    return (zq::test::makeTempDir(QStringLiteral("prop")) + QDir::separator() + QLatin1String(name)).toStdString();
}

// The path is read as UTF-8, but the text goes to the file as raw bytes without any conversion.
void writeText(const std::string &path, const std::string &text)
{
    zq::test::writeFile(QString::fromStdString(path), QByteArray::fromStdString(text));
}

// The content comes back as raw bytes, so a lone \xe4, which is not valid UTF-8, can still be
// compared.
std::string readText(const std::string &path) { return zq::test::readFile(QString::fromStdString(path)).toStdString(); }

// Copies the entries into an ordered map, so two property maps compare equal whatever order their
// hash tables yield.
std::map<std::string, std::string> contents(prop_map *m)
{
    // A stack iterator: no allocation, so the allocation sweeps stay exact.
    std::map<std::string, std::string> out;
    htab_iter it;
    htab_iter_init(&it, m->table);
    while (const kv *e = static_cast<const kv *>(htab_iter_next(&it)))
        out[e->key] = std::string(e->value->buffer, e->value->length);
    return out;
}

TEST(PropMap, SetGetAndTracking)
{
    MapPtr iterated(prop_new());
    prop_set(iterated.get(), "only", "1");
    // An iterator from prop_iter_new belongs to the caller and must go back through
    // htab_iter_free; contents() uses one on the stack instead.
    htab_iter *it = prop_iter_new(iterated.get());
    EXPECT_EQ(static_cast<kv *>(htab_iter_next(it))->key, std::string("only"));
    EXPECT_EQ(htab_iter_next(it), nullptr);
    htab_iter_free(it);

    MapPtr m(prop_new());
    ASSERT_TRUE(m);
    // The result 1 means that the set succeeded, not that a value changed: the equal set further
    // down returns 1 as well.
    EXPECT_EQ(prop_set(m.get(), "name", "Anna"), 1);
    EXPECT_EQ(m->changed, 0) << "tracking is off at creation";
    m->tracking = 1;
    EXPECT_EQ(prop_set(m.get(), "name", "Anna"), 1);
    EXPECT_EQ(m->last_set_changed, 0);
    EXPECT_EQ(m->changed, 0);
    // A null value is stored as an empty text. The new key counts as a change here, while setting
    // "" afterwards finds the same value and does not.
    EXPECT_EQ(prop_set(m.get(), "city", nullptr), 1);
    EXPECT_EQ(m->last_set_changed, 1);
    EXPECT_EQ(m->changed, 1);
    EXPECT_EQ(prop_set(m.get(), "city", ""), 1);
    // last_set_changed describes the latest set alone, whereas changed stays at 1 once a tracked
    // set has altered something.
    EXPECT_EQ(m->last_set_changed, 0);
    EXPECT_EQ(m->changed, 1) << "stays until clear, load or save";
    EXPECT_STREQ(prop_get(m.get(), "city"), "");
    EXPECT_EQ(prop_get(m.get(), "missing"), nullptr);
    // prop_get_str answers "" both for an empty value and for a missing key, so found is what
    // tells the two apart.
    EXPECT_EQ(m->found, 0);
    EXPECT_STREQ(prop_get_str(m.get(), "missing"), "");
    EXPECT_STREQ(prop_get_str(m.get(), "name"), "Anna");
    EXPECT_EQ(m->found, 1);
    EXPECT_EQ(prop_has(m.get(), nullptr), 0);

    struct Row
    {
        const char *value;
        int expected;
    };
    // Parsing stops at the first character that is no digit, so "-7x" gives -7, and text without a
    // number gives 0. 99999999999 does not fit in 32 bits and is held at 2147483647.
    for (const Row &r : { Row { "42", 42 }, Row { "abc", 0 }, Row { "-7x", -7 }, Row { "99999999999", 2147483647 } }) {
        prop_set(m.get(), "n", r.value);
        EXPECT_EQ(prop_get_int(m.get(), "n"), r.expected) << r.value;
    }
    EXPECT_EQ(prop_get_int(m.get(), "missing"), 0);
    prop_set_int(m.get(), "n", -12);
    EXPECT_STREQ(prop_get(m.get(), "n"), "-12");
    // The keys are name, city and n. Looking up "missing" several times has added no entry.
    EXPECT_EQ(htab_count(m->table), 3);

    MapPtr copy(prop_new());
    // Tracking belongs to each map and is off at first. It must be on in the target before the
    // copy, or the copied entries would leave changed at 0.
    copy->tracking = 1;
    ASSERT_EQ(prop_copy(copy.get(), m.get()), 1);
    EXPECT_EQ(contents(copy.get()), contents(m.get()));
    EXPECT_EQ(copy->changed, 1);
    prop_clear(copy.get());
    EXPECT_EQ(copy->changed, 0);
    EXPECT_EQ(htab_count(copy->table), 0);
}

TEST(PropMap, LoadReadsTheLineFormat)
{
    const std::string path = tempPath("load.txt");
    // The key is everything before the first '=', so "a " keeps its blank. The value lies between
    // the first two quotes after it: junk"inner"after" gives inner. Lines without '=' or without
    // two quotes are skipped, and the later of two equal keys wins.
    writeText(path,
        "a =\"x\"\n"
        "# comment=\"no\"\n"
        "\n"
        "noquotes=value\n"
        "one=\"quote\n"
        "noequals \"x\"\n"
        "crlf=\"v1\"\r\n"
        "k=junk\"inner\"after\"\n"
        "empty=\"\"\n"
        "dup=\"first\"\n"
        "dup=\"second\"\n"
        "last=\"no line feed\"");
    MapPtr m(prop_new());
    // This entry is absent from the expected result, because a load replaces the old contents
    // rather than merging into them.
    prop_set(m.get(), "old", "gone");
    prop_set_path(m.get(), path.c_str());
    m->tracking = 1;
    ASSERT_EQ(prop_load(m.get()), 1);
    const std::map<std::string, std::string> expected = { { "a ", "x" }, { "crlf", "v1" }, { "k", "inner" },
        { "empty", "" }, { "dup", "second" }, { "last", "no line feed" } };
    EXPECT_EQ(contents(m.get()), expected);
    EXPECT_EQ(m->changed, 1) << "loading sets through the tracking";

    prop_set_path(m.get(), (path + ".missing").c_str());
    EXPECT_EQ(prop_load(m.get()), 0);
}

TEST(PropMap, LongValuesStayWhole)
{
    const std::string path = tempPath("long.txt");
    // The value is far longer than a usual line. The key after it shows that reading resumes at
    // the next real line and that no tail of the long value is taken for a line of its own.
    const std::string value(5000, 'v');
    writeText(path, "long=\"" + value + "\"\nafter=\"1\"\n");
    MapPtr m(prop_new());
    prop_set_path(m.get(), path.c_str());
    ASSERT_EQ(prop_load(m.get()), 1);
    EXPECT_EQ(contents(m.get()), (std::map<std::string, std::string> { { "long", value }, { "after", "1" } }));
}

TEST(PropMap, SaveRoundTripsAndResetsChanged)
{
    const std::string path = tempPath("save.txt");
    MapPtr m(prop_new());
    prop_set_path(m.get(), path.c_str());
    m->tracking = 1;
    // Blanks and single quotes are allowed in keys, and '=' and '#' within a value, since only a
    // quote or a line break ends the value. The lone \xe4 shows that bytes are written
    // unconverted.
    for (const char *k : { "x", "key with blanks", "umlaut\xc3\xa4", "single'quote" })
        prop_set(m.get(), k, "value 'with' = and # and \xe4");
    EXPECT_EQ(m->changed, 1);
    ASSERT_EQ(prop_save(m.get()), 1);
    EXPECT_EQ(m->changed, 0);
    EXPECT_NE(readText(path).find("x=\"value 'with' = and # and \xe4\"\n"), std::string::npos);
    // A second, empty map does the reading, so equal contents can only have come from the file.
    MapPtr back(prop_new());
    prop_set_path(back.get(), path.c_str());
    ASSERT_EQ(prop_load(back.get()), 1);
    EXPECT_EQ(contents(back.get()), contents(m.get()));
}

// A value or key the format cannot carry would, written as is, change or
// add other keys on the next load; saving refuses and leaves the file.
TEST(PropMap, SaveRefusesWhatTheFormatCannotCarry)
{
    struct Row
    {
        const char *key;
        const char *value;
    };
    // Each row would read back differently. The first would be written as k="a" followed by a line
    // other="evil", giving two keys. k=x would be split at its first '=' and load as k, k\nz would
    // load as z, and #k would be skipped as a comment.
    const Row rows[] = { { "k", "a\"\nother=\"evil" }, { "k", "line\rbreak" }, { "k", "quote\"d" }, { "k=x", "v" },
        { "k\nz", "v" }, { "#k", "v" } };
    for (const Row &r : rows) {
        const std::string path = tempPath("refuse.txt");
        writeText(path, "keep=\"1\"\n");
        MapPtr m(prop_new());
        prop_set_path(m.get(), path.c_str());
        // A valid entry stands beside the bad one: a single entry that cannot be written refuses
        // the whole save, with nothing written in part.
        prop_set(m.get(), "fine", "1");
        prop_set(m.get(), r.key, r.value);
        // Tracking is off in this map, so the sets leave changed at 0. It is raised by hand to
        // show that a refused save does not reset it.
        m->changed = 1;
        EXPECT_EQ(prop_save(m.get()), 0) << r.key << " / " << r.value;
        EXPECT_EQ(m->changed, 1);
        EXPECT_EQ(readText(path), "keep=\"1\"\n");
    }
    // A NUL can only enter by a call that counts bytes, since prop_set would end the value at "a".
    // The test still owns this string after prop_set_ss and frees it itself.
    safe_string *withNul = safe_string_new(4, 4);
    safe_string_append_bytes(withNul, "a\0b", 3);
    MapPtr m(prop_new());
    prop_set_path(m.get(), tempPath("nul.txt").c_str());
    prop_set_ss(m.get(), "k", withNul);
    EXPECT_EQ(prop_save(m.get()), 0);
    safe_string_free(withNul);
}

// A save that cannot finish leaves the file it would have replaced whole,
// and no half-written file beside it.
TEST(PropMap, FailedSaveLeavesTheOldFileWhole)
{
    struct Row
    {
        const char *name;
        bool readOnlyFolder;
        rlim_t sizeLimit; // 0: none
    };
    const Row rows[] = {
        { "full place", false, 64 },
        { "read-only folder", true, 0 },
    };
    for (const Row &r : rows) {
        const QString dir = zq::test::makeTempDir(QStringLiteral("propfail"));
        const std::string path = (dir + QStringLiteral("/map.txt")).toStdString();
        writeText(path, "keep=\"1\"\n");
        MapPtr m(prop_new());
        prop_set_path(m.get(), path.c_str());
        // With 5000 bytes the save is sure to run past the 64-byte limit of the first row.
        prop_set(m.get(), "big", std::string(5000, 'v').c_str());
        m->changed = 1;
        // Without write permission the folder refuses new files and renames, even where map.txt
        // itself could be written.
        if (r.readOnlyFolder)
            ::chmod(QFile::encodeName(dir).constData(), 0555);
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write fails with an error instead, and prop_save can report it.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (r.sizeLimit) {
            rlimit small = old;
            // Only the soft limit is lowered. The hard limit stays, so a process without
            // privileges may raise the soft one again afterwards.
            small.rlim_cur = r.sizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        // The result is kept and checked later, because limit, signal handler and folder mode are
        // shared state that must be restored before a check prints anything or the loop moves on.
        const int saved = prop_save(m.get());
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        if (r.readOnlyFolder && ::geteuid() == 0) {
            // Root writes into any folder: nothing to show here.
            continue;
        }
        EXPECT_EQ(saved, 0) << r.name;
        EXPECT_EQ(m->changed, 1) << r.name;
        EXPECT_EQ(readText(path), "keep=\"1\"\n") << r.name;
        // Hidden files are listed too, so a leftover temporary file with a leading dot would show.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("map.txt") }) << r.name;
    }
}

TEST(PropMap, SaveKeepsTheModeOfTheFileItReplaces)
{
    const std::string path = tempPath("mode.txt");
    writeText(path, "a=\"1\"\n");
    ::chmod(path.c_str(), 0640);
    MapPtr m(prop_new());
    prop_set_path(m.get(), path.c_str());
    // The map was never loaded, so it holds b alone. Saving writes just the map's entries, and the
    // a of the old file is gone afterwards.
    prop_set(m.get(), "b", "2");
    ASSERT_EQ(prop_save(m.get()), 1);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readText(path), "b=\"2\"\n");
}

TEST(PropMap, FailedSetLeavesTheMapUnchanged)
{
    MapPtr m(prop_new());
    prop_set(m.get(), "k", "old");
    m->tracking = 1;
    cstest::sweepAllocations("prop_set", [&] {
        // The same map serves every run of this body, so the value is read afresh: after one
        // success it is "old+", and the next attempt sets "old++".
        const std::string before = prop_get(m.get(), "k");
        const std::string next = before + "+";
        // The flag sticks once raised, so it is reset here to show what this one set did.
        m->changed = 0;
        const bool ok = prop_set(m.get(), "k", next.c_str()) == 1;
        EXPECT_EQ(prop_get(m.get(), "k"), ok ? next : before);
        EXPECT_EQ(m->changed, ok ? 1 : 0);
        EXPECT_EQ(htab_count(m->table), 1);
        return ok;
    });
}

TEST(PropMap, LoadAndCopySurviveEveryAllocationFailure)
{
    const std::string path = tempPath("sweep.txt");
    writeText(path, "a=\"1\"\nb=\"" + std::string(700, 'x') + "\"\nc=\"3\"\n");
    cstest::sweepAllocationsTolerant("prop_load", [&] {
        MapPtr m(prop_new());
        // The setup allocates as well and may be what fails. Then there is no load to check.
        if (!m || !prop_set_path(m.get(), path.c_str()))
            return;
        const int ok = prop_load(m.get());
        const auto got = contents(m.get());
        // A failed load may leave some of the entries behind, but never more than the file holds
        // and never a foreign or cut key. All three are required only when it reports success.
        EXPECT_LE(got.size(), 3u);
        if (ok) {
            EXPECT_EQ(got.size(), 3u) << "a load that lost an entry reports it";
        }
        for (const auto &entry : got)
            EXPECT_TRUE(entry.first == "a" || entry.first == "b" || entry.first == "c");
        if (ok && got.size() == 3) {
            MapPtr copy(prop_new());
            // The copy may fail too. Only a copy that reports success must match its source.
            if (copy && prop_copy(copy.get(), m.get())) {
                EXPECT_EQ(contents(copy.get()), got);
            }
        }
    });
}

TEST(KeyValue, DescriptorsCompareHashAndPrint)
{
    kvc *a = kvc_new("Name", "x");
    // kvc keeps a null value as null and prints it as "", unlike a property map, which stores an
    // empty text.
    kvc *b = kvc_new("NAME", nullptr);
    const type_desc *ci = kvci_type();
    EXPECT_EQ(ci->compare(a, b), 0);
    // Keys that compare equal must also hash alike, or a table would search for "NAME" in another
    // bucket than the one holding "Name".
    EXPECT_EQ(ci->hash(a), ci->hash(b));
    EXPECT_NE(kvc_type()->compare(a, b), 0);
    char buffer[32];
    EXPECT_STREQ(kvc_type()->to_string(a, buffer, sizeof buffer), "Name=\"x\"");
    EXPECT_STREQ(kvc_type()->to_string(b, buffer, sizeof buffer), "NAME=\"\"");
    EXPECT_EQ(b->value, nullptr);
    kvc_type()->destroy(a);
    kvc_free(b);

    kv *e = kv_new("key", "value");
    ASSERT_TRUE(e);
    // The five characters of "value" get a capacity of 6, and later growth goes by 32.
    EXPECT_EQ(e->value->capacity, 6u);
    EXPECT_EQ(e->value->step, 32u);
    // Without a buffer to_string allocates the text, and the caller releases it with sfl_free.
    char *text = kv_type()->to_string(e, nullptr, 0);
    EXPECT_STREQ(text, "key=\"value\"");
    sfl_free(text);
    // The hash covers the key alone, so a new value leaves the entry in its bucket.
    EXPECT_EQ(kv_type()->hash(e), text_hash("key"));
    kv_free(e);

    static int destroyed = 0;
    // The lambda captures nothing, so it converts to a plain function pointer; the counter reaches
    // it as the stored value.
    kvg *g = kvg_new("db", &destroyed, [](void *v) { ++*static_cast<int *>(v); });
    kvg_type()->destroy(g);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kvg_type()->copy, nullptr);
}

} // namespace
