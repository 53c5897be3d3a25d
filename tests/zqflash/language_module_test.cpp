// The language module reader: texts by number, glyphs, and the modules that
// must not load (missing, cut short, a required text or glyph missing); the
// modules mkln3 generates.
#include "flash_language.h"
#include "shared/lng_table.h"
#include "test_env.h"
#include "zqflash/core/language_module.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>

using namespace zq::flash;
using zq::LngEntry;

namespace {

// The explicit length of 16 is needed because the literal holds zero bytes. Without it the array
// would end at the first of them, after 8 bytes.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A module with every required text ("T<number>") and glyph.
QVector<LngEntry> completeModule()
{
    QVector<LngEntry> entries;
    for (int n : requiredTextNumbers())
        entries.append(LngEntry { QByteArray::number(n), "T" + QByteArray::number(n) });
    // Each glyph ends in its own command number, so a lookup that returns the wrong entry shows.
    // These bytes are only the start of a picture, so a module can load without its glyphs being
    // decodable.
    for (int c : toolBarCommands())
        entries.append(LngEntry { LanguageKey::glyphKey(c), kPng + QByteArray::number(c) });
    return entries;
}

// Writes the bytes under the reader's own file name for code "d" and returns the path. The check
// is an EXPECT because gtest's ASSERT macros work only in functions that return void; after a
// failed write the caller still gets the path.
QString writeModule(const QByteArray &bytes)
{
    const QString path = zq::test::makeTempDir() + QLatin1Char('/') + LanguageModule::fileName(QStringLiteral("d"));
    EXPECT_TRUE(zq::test::writeFile(path, bytes));
    return path;
}

} // namespace

TEST(LanguageModule, TextsAndGlyphsByNumber)
{
    QVector<LngEntry> entries = completeModule();
    entries.append(LngEntry { "6011", "Bereich bestätigt" }); // a later duplicate wins, UTF-8
    // Eight bytes with a zero in the middle: text 9 must come back as "cut", ended at the zero.
    entries.append(LngEntry { "9", QByteArray("cut\0here", 8) });
    // An empty text is still present: it reads as empty but not null, while a number that is not
    // in the module reads as null. Callers can tell the two apart only by isNull().
    entries.append(LngEntry { "77", "" });
    // A key that is not wholly a number gives no text, so text 12 stays null.
    entries.append(LngEntry { "x12", "not a number" });
    LanguageModule module;
    ASSERT_TRUE(module.load(writeModule(zq::lngEncode(entries)))) << module.errorString().toStdString();

    EXPECT_EQ(module.text(6011), QStringLiteral("Bereich best\u00e4tigt"));
    EXPECT_EQ(module.text(8001), QStringLiteral("T8001"));
    // The expected "T30101" fixes the base: kMenuText is 30000, and command 101 has its menu text
    // at 30101.
    EXPECT_EQ(module.text(LanguageKey::kMenuText + 101), QStringLiteral("T30101"));
    EXPECT_EQ(module.text(9), QStringLiteral("cut"));
    EXPECT_TRUE(!module.text(77).isNull() && module.text(77).isEmpty());
    EXPECT_TRUE(module.text(12).isNull());
    EXPECT_TRUE(module.text(4242).isNull());
    // Glyphs keep their zero bytes and are not texts.
    EXPECT_EQ(module.glyph(166), kPng + "166");
    EXPECT_TRUE(module.glyph(104).isEmpty());
    EXPECT_TRUE(module.text(5555).isNull());
    EXPECT_EQ(LanguageModule::fileName(QStringLiteral("e")), QStringLiteral("zqflsh_e.ln3"));
}

TEST(LanguageModule, IncompleteModulesDoNotLoad)
{
    const QByteArray complete = zq::lngEncode(completeModule());
    // Encodes a complete module less the entries with this key, so the reason for the refusal can
    // only be that one gap.
    auto without = [](const QByteArray &key) {
        QVector<LngEntry> entries = completeModule();
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const LngEntry &e) { return e.key == key; }),
            entries.end());
        return zq::lngEncode(entries);
    };
    // Keeps the glyph's entry and replaces its value; with an empty value this shows that a
    // present key alone is not enough.
    auto withGlyph = [](int command, const QByteArray &value) {
        QVector<LngEntry> entries = completeModule();
        for (LngEntry &e : entries)
            if (e.key == LanguageKey::glyphKey(command))
                e.value = value;
        return zq::lngEncode(entries);
    };
    const struct
    {
        const char *name;
        QByteArray bytes;
        // A part of the expected error text, looked for anywhere in errorString().
        const char *reason;
    } rows[] = {
        { "empty file", QByteArray(), "is missing" },
        { "cut inside an entry", complete.left(complete.size() - 3), "cut short" },
        { "cut inside the count", complete.left(1), "cut short" },
        { "a detail text missing", without("24"), "text 24 is missing" },
        { "a login reason missing", without("119"), "text 119 is missing" },
        { "a menu hint missing", without("31166"), "text 31166 is missing" },
        { "a menu title missing", without("32003"), "text 32003 is missing" },
        { "a glyph missing", without("glyph113"), "glyph of command 113" },
        { "an empty glyph", withGlyph(101, QByteArray()), "glyph of command 101" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LanguageModule module;
        EXPECT_FALSE(module.load(writeModule(row.bytes)));
        EXPECT_TRUE(module.errorString().contains(QLatin1String(row.reason))) << module.errorString().toStdString();
        EXPECT_TRUE(module.text(8001).isNull()); // nothing half-loaded
    }

    LanguageModule module;
    EXPECT_FALSE(module.load(zq::test::makeTempDir() + QStringLiteral("/zqflsh_x.ln3")));
    EXPECT_TRUE(module.errorString().contains(QLatin1String("zqflsh_x.ln3")));

    // A failed load after a good one leaves the module empty.
    ASSERT_TRUE(module.load(writeModule(complete)));
    // The module object still holds the good load here, so this shows that a refused load also
    // clears what was there before.
    EXPECT_FALSE(module.load(writeModule(without("8007"))));
    EXPECT_TRUE(module.text(8001).isNull());
    EXPECT_TRUE(module.glyph(101).isEmpty());
}

TEST(LanguageModule, GeneratedModulesLoadWithTheirGlyphs)
{
    const QString folder = zq::test::makeTempDir();
    for (const char *code : { "d", "e" }) {
        SCOPED_TRACE(code);
        LanguageModule module;
        ASSERT_TRUE(module.load(zq::test::writeLanguageModule(folder, QLatin1String(code))))
            << module.errorString().toStdString();
        EXPECT_FALSE(module.text(6011).isEmpty());
        // 0x3301 is 13057 in decimal.
        EXPECT_FALSE(module.text(0x3301).isEmpty()); // a CAPI info text
        for (int command : toolBarCommands()) {
            // Bytes that do not decode give a null image of size 0 x 0, so the size check also
            // catches a broken picture.
            const QImage glyph = QImage::fromData(module.glyph(command), "PNG");
            EXPECT_EQ(glyph.size(), QSize(20, 20)) << command;
        }
    }
    LanguageModule d, e;
    ASSERT_TRUE(d.load(folder + QStringLiteral("/zqflsh_d.ln3")));
    ASSERT_TRUE(e.load(folder + QStringLiteral("/zqflsh_e.ln3")));
    // The two languages must differ in their texts but share the pictures.
    EXPECT_NE(d.text(8003), e.text(8003));
    EXPECT_EQ(d.glyph(101), e.glyph(101));

    // The failing roads the tool makes for the program's tests.
    LanguageModule module;
    EXPECT_FALSE(module.load(zq::test::writeLanguageModule(folder, QStringLiteral("x"), { "--without", "6011" }, "d")));
    EXPECT_FALSE(module.load(zq::test::writeLanguageModule(folder, QStringLiteral("x"), { "--cut", "100" }, "d")));
}
