/*
 * Tests the reader and the encoder of a binary translation table, and the translator that looks
 * texts up in it. A table is a 16-bit count followed by entries, each a key and a value with a
 * 16-bit length in front. The reader is first fed tables put together by the helpers here rather
 * than by lngEncode, so a mistake shared by encoder and reader would still show. The translator
 * then loads the same files, and later tests cover the round trip, the limits and the lookup
 * order.
 */
#include "shared/lng_table.h"
#include "shared/qmrv_translator.h"

#include "test_env.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<QByteArray, QByteArray>>;

// Two bytes, high one first: 258 becomes 01 02. Higher bits are dropped.
QByteArray be16(int v)
{
    QByteArray b;
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
    return b;
}

// One raw entry, lengths as written (so a field may be longer than a reader keeps).
QByteArray entry(const QByteArray &key, const QByteArray &value)
{
    return be16(key.size()) + key + be16(value.size()) + value;
}

// The count is passed separately from the entries, so a test can make a table that claims more or
// fewer than it holds.
QByteArray table(int count, const std::vector<QByteArray> &entries)
{
    QByteArray b = be16(count);
    for (const QByteArray &e : entries)
        b += e;
    return b;
}

// What gets put at the path: a file with the given bytes, nothing at all, or a folder.
enum Kind { File, Missing, Folder };

struct FileCase
{
    const char *name;
    Kind kind;
    QByteArray bytes;
    zq::LngStatus status;
    // The entries to be delivered in file order, including those read before a cut.
    Pairs expected;
};

std::vector<FileCase> fileCases()
{
    // Both are longer than the reader keeps by default: 63 bytes of a key and 1023 of a value.
    const QByteArray key100(100, 'k');
    const QByteArray value1500(1500, 'v');
    const QByteArray two = table(2, { entry("a", "Alpha"), entry("Ctx:b", "Beta") });
    // An entry that is cut anywhere is dropped whole: without its last two bytes, "Beta" is not
    // delivered as "Be". An oversize field is shortened but still skipped over at its full length,
    // so the entry after it is found. The keys and values with a NUL inside need an explicit
    // length, since QByteArray would otherwise stop at the NUL.
    return {
        { "well-formed", File, two, zq::LngStatus::Complete, { { "a", "Alpha" }, { "Ctx:b", "Beta" } } },
        { "cut inside the second value", File, two.left(two.size() - 2), zq::LngStatus::Truncated,
            { { "a", "Alpha" } } },
        { "cut inside a key length", File, table(2, { entry("a", "A") }) + QByteArray(1, '\0'),
            zq::LngStatus::Truncated, { { "a", "A" } } },
        { "cut inside the count", File, QByteArray(1, '\x01'), zq::LngStatus::Truncated, {} },
        { "count larger than the entries", File, table(5, { entry("x", "1"), entry("y", "2") }),
            zq::LngStatus::Truncated, { { "x", "1" }, { "y", "2" } } },
        { "count smaller than the entries", File, table(1, { entry("x", "1"), entry("y", "2") }),
            zq::LngStatus::Complete, { { "x", "1" } } },
        { "oversize key and value, next entry still in place", File,
            table(2, { entry(key100, value1500), entry("next", "ok") }), zq::LngStatus::Complete,
            { { key100.left(63), value1500.left(1023) }, { "next", "ok" } } },
        { "field exactly at the limits", File, table(1, { entry(key100.left(63), value1500.left(1023)) }),
            zq::LngStatus::Complete, { { key100.left(63), value1500.left(1023) } } },
        { "NUL ends key and value", File,
            table(2, { entry(QByteArray("ke\0y", 4), QByteArray("va\0lue", 6)), entry("z", "Z") }),
            zq::LngStatus::Complete, { { "ke", "va" }, { "z", "Z" } } },
        { "empty fields", File, table(1, { entry("", "") }), zq::LngStatus::Complete, { { "", "" } } },
        { "empty file", File, QByteArray(), zq::LngStatus::Complete, {} },
        { "missing file", Missing, QByteArray(), zq::LngStatus::OpenFailed, {} },
        { "a folder, not a file", Folder, QByteArray(), zq::LngStatus::OpenFailed, {} },
    };
}

} // namespace

TEST(LngTable, ReadsTheEntriesOfEachFile)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("lng"));
    int n = 0;
    for (const FileCase &c : fileCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own name, so the path of the missing file can't exist from an earlier
        // case.
        const QString path = dir + QStringLiteral("/t%1.lng").arg(n++);
        if (c.kind == File) {
            ASSERT_TRUE(zq::test::writeFile(path, c.bytes));
        } else if (c.kind == Folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        Pairs got;
        const zq::LngReadResult r
            = zq::lngReadFile(path, [&got](const QByteArray &k, const QByteArray &v) { got.emplace_back(k, v); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(r.read, int(c.expected.size()));
        EXPECT_EQ(r.errorString.isEmpty(), c.status == zq::LngStatus::Complete);

        // The translator sees the same entries and fails only on a missing file.
        QmrvTranslator tr;
        // A truncated or empty file still loads, so success depends on the kind alone.
        EXPECT_EQ(tr.load(path), c.kind == File);
        for (const auto &kv : c.expected) {
            const QByteArray key = kv.first;
            // Takes a key apart at its first colon: "Ctx:b" is looked up with context "Ctx" and
            // source "b". A key without a colon is asked for under "Other", a context in none of
            // the tables, so the translator has to fall back to the source alone.
            const int colon = key.indexOf(':');
            const QByteArray context = colon < 0 ? QByteArray("Other") : key.left(colon);
            const QByteArray source = colon < 0 ? key : key.mid(colon + 1);
            if (source.isEmpty())
                continue;
            EXPECT_EQ(tr.translate(context.constData(), source.constData()), QString::fromLatin1(kv.second))
                << key.constData();
        }
    }
}

TEST(LngTable, EncodeRoundTripsAndRefusesWhatItCannotWrite)
{
    // Covers an empty key, an empty value and bytes outside ASCII, which have to come back
    // unchanged.
    const QVector<zq::LngEntry> entries = { { "k1", "v1" }, { QByteArray(), QByteArray("\xff\x01", 2) }, { "k3", "" } };
    const QByteArray bytes = zq::lngEncode(entries);
    QVector<zq::LngEntry> back;
    const zq::LngReadResult r
        = zq::lngParse(bytes.constData(), std::size_t(bytes.size()), [&back](const QByteArray &k, const QByteArray &v) {
              back.push_back({ k, v });
          });
    EXPECT_EQ(r.status, zq::LngStatus::Complete);
    // Stops the test on a wrong count, because the loop indexes both lists together.
    ASSERT_EQ(back.size(), entries.size());
    for (int i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].key, entries[i].key);
        EXPECT_EQ(back[i].value, entries[i].value);
    }
    // A 16-bit field ends at 0xFFFF. A key of 0x10000 bytes or a table of 0x10000 entries doesn't
    // fit and gives a null array; 0xFFFF entries just fit.
    EXPECT_TRUE(zq::lngEncode({ { QByteArray(0x10000, 'x'), "v" } }).isNull());
    EXPECT_TRUE(zq::lngEncode(QVector<zq::LngEntry>(0x10000)).isNull());
    EXPECT_FALSE(zq::lngEncode(QVector<zq::LngEntry>(0xFFFF)).isNull());
}

TEST(LngTable, OptionsChangeTheLimits)
{
    const QByteArray bytes = table(1, { entry(QByteArray("abc\0def", 7), "0123456789") });
    const struct
    {
        // The options are the key limit, the value limit and whether a NUL ends a field. Limits 2
        // and 4 turn the key into "ab" and the value into "0123"; with the last option off, all 7
        // bytes of the key are kept, NUL included.
        zq::LngReadOptions options;
        QByteArray key;
        QByteArray value;
    } rows[] = {
        { { 2, 4, true }, "ab", "0123" }, { { 63, 1023, false }, QByteArray("abc\0def", 7), "0123456789" },
        { { -1, 0, true }, "", "" }, // nonsense limits keep nothing rather than misread
    };
    for (const auto &row : rows) {
        QByteArray k, v;
        const zq::LngReadResult r = zq::lngParse(
            bytes.constData(), std::size_t(bytes.size()),
            [&](const QByteArray &key, const QByteArray &value) {
                k = key;
                v = value;
            },
            row.options);
        EXPECT_EQ(r.status, zq::LngStatus::Complete);
        EXPECT_EQ(k, row.key);
        EXPECT_EQ(v, row.value);
    }
}

TEST(QmrvTranslator, LooksUpContextFormThenSourceElseNull)
{
    const QString path = zq::test::makeTempDir(QStringLiteral("tr")) + QStringLiteral("/t.lng");
    // "quit" is there with and without a context, to show which one wins. "dup" appears twice, and
    // the later entry is the one expected below.
    ASSERT_TRUE(zq::test::writeFile(path,
        zq::lngEncode({
            { "MainWindow:quit", "Beenden (Fenster)" },
            { "quit", "Beenden" },
            { "dup", "first" },
            { "dup", "second" },
            { "gr\xfc\xdf", "Gru\xdf" },
            { "blank", "" },
        })));
    QmrvTranslator tr;
    ASSERT_TRUE(tr.load(path));
    const struct
    {
        const char *context;
        const char *source;
        // "Main" with "Window:quit" must miss: joined with a colon they give "Main:Window:quit",
        // which is not the stored "MainWindow:quit". "blank" is found, so its result is empty but
        // not null.
        QString expected; // null: not found
    } rows[] = {
        { "MainWindow", "quit", QStringLiteral("Beenden (Fenster)") },
        { "Dialog", "quit", QStringLiteral("Beenden") },
        { nullptr, "quit", QStringLiteral("Beenden") },
        { "MainWindow", "missing", QString() },
        { "Main", "Window:quit", QString() },
        { "X", "dup", QStringLiteral("second") },
        { "X", "gr\xc3\xbc\xc3\x9f", QString::fromUtf8("Gru\xc3\x9f") }, // Latin-1 key, UTF-8 source
        { "X", "blank", QLatin1String("") },
        { "X", nullptr, QString() },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.source ? row.source : "(null)");
        const QString got = tr.translate(row.context, row.source);
        // A null and an empty QString compare equal, so only this check tells a missing key from
        // one with a blank text.
        EXPECT_EQ(got.isNull(), row.expected.isNull());
        EXPECT_EQ(got, row.expected);
    }

    // Installed, an unknown key shows as itself; a later load replaces the table.
    QCoreApplication::installTranslator(&tr);
    EXPECT_EQ(QCoreApplication::translate("Dialog", "quit"), QStringLiteral("Beenden"));
    EXPECT_EQ(QCoreApplication::translate("Dialog", "service_start"), QStringLiteral("service_start"));
    ASSERT_TRUE(zq::test::writeFile(path, zq::lngEncode({ { "service_start", "Dienst starten" } })));
    // The second load replaces the table instead of adding to it, so "quit" is unknown afterwards
    // and shows as itself.
    ASSERT_TRUE(tr.load(path));
    EXPECT_EQ(QCoreApplication::translate("Dialog", "quit"), QStringLiteral("quit"));
    EXPECT_EQ(QCoreApplication::translate("Dialog", "service_start"), QStringLiteral("Dienst starten"));
    // A failed load drops the old table too: "service_start" goes back to its own name.
    EXPECT_FALSE(tr.load(path + QStringLiteral(".missing")));
    EXPECT_EQ(QCoreApplication::translate("Dialog", "service_start"), QStringLiteral("service_start"));
    // The translator is a local object, so it is taken out of the application before it goes out
    // of scope.
    QCoreApplication::removeTranslator(&tr);
}

TEST(QmrvTranslator, RelativeNamesResolveAgainstTheWorkingDirectory)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("cwd"));
    ASSERT_TRUE(zq::test::writeFile(dir + QStringLiteral("/rel.lng"), zq::lngEncode({ { "k", "v" } })));
    // The working directory belongs to the whole process, so it has to be put back for the tests
    // that run later.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    QmrvTranslator tr;
    // EXPECT rather than ASSERT, so that a failed load doesn't leave the test before the old
    // directory is restored.
    EXPECT_TRUE(tr.load(QStringLiteral("rel.lng")));
    QDir::setCurrent(old);
    // Looked up after the directory has changed back: the entries were read by load, and the
    // relative name isn't needed any more.
    EXPECT_EQ(tr.translate("C", "k"), QStringLiteral("v"));
}
