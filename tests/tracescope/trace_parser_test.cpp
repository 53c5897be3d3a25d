// The parser-info tables and the event formatter.
#include "shared/lng_table.h"
#include "test_env.h"
#include "tracescope/trace_parser.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QByteArray bytesOf(const char *hex) { return QByteArray::fromHex(hex); }

// Lower-case pairs split by single blanks, the form eventText falls back to: bytes 01 02 ff give
// "01 02 ff".
QString hexDump(const QByteArray &data) { return QString::fromLatin1(data.toHex(' ')); }

// Puts the format into a new table under f_0001, the key for type 1, and formats the data as an
// event of that type. Each call replaces the table of the shared parser, so entries of one case
// cannot answer for the next: "%k" gives "10 ms" with k_0007 in the table and "0007" in the case
// after it, without.
QString format(const QByteArray &fmt, const QByteArray &data, QVector<zq::LngEntry> extra = {})
{
    extra.append({ "f_0001", fmt });
    TraceParser::instance()->loadData(zq::lngEncode(extra));
    // The size passed on is that of the case's own data, which is the bound for cases that read
    // too far.
    return TraceParser::instance()->eventText(1, reinterpret_cast<const uchar *>(data.constData()), data.size());
}

// Runs gen_parserinfo into a fresh folder.
QDir generatedTables()
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("parserinfo"));
    QProcess tool;
    tool.start(
        zq::test::program(QStringLiteral("gen_parserinfo")), { QStringLiteral("-y"), QStringLiteral("40"), dir });
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. A failed
    // run therefore still returns the folder, and the ASSERT on load in the calling test is what
    // stops it.
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    return QDir(dir);
}

// One format, the event bytes it reads, and the text that must come out. The entries are those
// needed besides f_0001, such as names to be looked up or spliced in.
struct FormatCase
{
    const char *format;
    const char *data; // hex
    const char *expected; // nullptr: the hex dump of the data
    QVector<zq::LngEntry> entries;
};

} // namespace

TEST(EventFormatter, FormatsDataAsTheFormatSays)
{
    // Numbers are read low byte first: 34 12 under "%04x" is 1234, and ff ff under "%i" is the
    // signed 16-bit value -1. Times are 32-bit seconds: 10 0e 00 00 is 3600, so "%t" gives 01:00,
    // and "%D" counts from the start of 1996. "%c" looks up each bit with its value: 05 has bits 0
    // and 2 set, so c_flags_0_1 and c_flags_2_1 match, while bits 1, 3 and 7 match their _0
    // entries. Bits without an entry add nothing, not even a comma.
    const FormatCase cases[] = {
        { "Port %d", "0500", "Port 5", {} }, { "%04x", "3412", "1234", {} }, { "%x", "cdab", "abcd", {} },
        { "%i", "ffff", "-1", {} }, { "%05i", "ffff", "-0001", {} }, { "%b/%B", "0a0b", "10/b", {} },
        { "%3d", "0500", "  5", {} }, { "%03d", "0500", "005", {} }, { "%12d", "0500", "           5", {} },
        { "%0d", "0500", "5", {} }, { "%z%b", "0102", "2", {} }, { "%s", "414200", "AB", {} },
        { "%s|%b", "41420007", "AB|7", {} },
        { "%s", "4142434445464748", "ABCDEFGH", {} }, // ends at the added zero byte
        { "%t", "100e0000", "01:00", {} }, { "%T", "4d0e0000", "01:01:01", {} },
        { "%D", "00000000", "1996-01-01 00:00", {} },
        { "%t", "ffffffff", "06:28", {} }, // unsigned: 2132-02-07 06:28:15
        { "%D", "ffffff7f", "2064-01-19 03:14", {} },
        // splices: the spliced text is scanned again and reads further data
        { "%k", "07000a00", "10 ms", { { "k_0007", "%d ms" } } }, { "%k", "07000a00", "0007", {} },
        { "<%k>", "01000500", "<[5]>", { { "k_0001", "[%b]" } } },
        { "%K", "78563412", "long", { { "K_12345678", "long" } } }, { "%K", "78563412", "12345678", {} },
        { "%a2", "01ab", "speech", { { "a_01ab", "speech" } } },
        { "x%aXy", "01", "xoney", { { "a_01", "one" } } }, // X is swallowed, one byte taken
        { "x%a1", "05", "x", {} }, { "%o1[line]!", "03", "isdn!", { { "o_line_03", "isdn" } } },
        { "%oX[n]", "02", "v", { { "o_n_02", "v" } } },
        { "%c1[flags]", "05", "A, B, C, D, E",
            { { "c_flags_0_1", "A" }, { "c_flags_1_0", "B" }, { "c_flags_1_1", "no" }, { "c_flags_2_1", "C" },
                { "c_flags_3_0", "D" }, { "c_flags_7_0", "E" } } },
        { "%c2[f]", "0180", "lo, mid, hi",
            { { "c_f_0_1", "lo" }, { "c_f_8_0", "mid" }, { "c_f_15_1", "hi" }, { "c_f_15_0", "no" } } },
        { "[%c0[f]]", "01", "[]", { { "c_f_0_1", "lo" } } },
        { "  Port \n\t %d  ", "0500", "Port 5", {} }, // the reader simplifies white space
        { "%s", "00", "", {} }, // an empty text is still a text
        { "x%k", "0100", "x", { { "k_0001", "" } } },
        { "v%a", "01", "vone", { { "a_01", "one" } } }, // no count character: one byte
        { "%a2", "01", "short", { { "a_01", "short" } } }, // the data end first
        { "%5x|%02B", "ab000a", "   ab|0a", {} }, { "%o1[n] end", "02", "v end", { { "o_n_02", "v" } } },
        // the hex dump
        { "100%", "0102", nullptr, {} }, { "%y", "0102", nullptr, {} }, { "%%", "0102", nullptr, {} },
        { "", "0102ff0000000000", nullptr, {} }, { "%z", "01", nullptr, {} }, // no text at all
        { "%a1", "05", nullptr, {} }, // likewise
        { "%k", "0100", nullptr, { { "k_0001", "" } } },
        { "%65d", "0500", nullptr, {} }, // field width beyond its bound
        { "%99999999999d", "0500", nullptr, {} },
        { "%d%d%d%d%d", "0100020003000400", nullptr, {} }, // reads past the data
        { "%K%K%K", "0100020003000400", nullptr, {} }, { "%s%b", "4142434445464748", nullptr, {} },
        { "%a0", "01", nullptr, { { "a_", "%a0" } } }, // splices itself for ever
        { "%k", "0100", nullptr, { { "k_0001", "%a0%k" }, { "a_", "x" } } },
        { "%a0", "01", nullptr, { { "a_", "%a0%a0" } } }, // grows on each splice
    };
    for (const FormatCase &c : cases) {
        const QByteArray data = bytesOf(c.data);
        // A format that fails midway must give the dump of the whole data, with nothing left of
        // the text begun: "%s%b" over eight letters uses them all up in "%s", so "%b" finds no
        // byte and even "ABCDEFGH" is dropped.
        const QString expected = c.expected ? QString::fromLatin1(c.expected) : hexDump(data);
        EXPECT_EQ(format(c.format, data, c.entries), expected) << "format \"" << c.format << "\" over " << c.data;
    }
}

// Type 2 has a name but no format, type 3 has no entry at all; both must fall back to the dump.
TEST(EventFormatter, ShowsTheHexDumpWithoutAFormat)
{
    TraceParser *parser = TraceParser::instance();
    parser->loadData(zq::lngEncode({ { "t_0002", "named" } }));
    const uchar data[8] = { 0x01, 0x02, 0xff, 0, 0, 0, 0, 0 };
    EXPECT_EQ(parser->eventText(2, data, 8), QStringLiteral("01 02 ff 00 00 00 00 00"));
    EXPECT_EQ(parser->eventText(3, data, 8), QStringLiteral("01 02 ff 00 00 00 00 00"));
    // No bytes give an empty text. QString compares null and empty as equal, so either would pass
    // here.
    EXPECT_EQ(parser->eventText(3, data, 0), QString());
}

// Type and code names fall back to lower-case hex digits padded to the width of the key: four for
// types and short codes (0xbee gives "0bee"), eight for long codes.
TEST(TraceParser, LooksUpNamesOrWritesTheDigits)
{
    TraceParser *parser = TraceParser::instance();
    parser->loadData(zq::lngEncode({ { "t_00ab", "ab" }, { "f_00ab", "" }, { "k_beef", "beef code" },
        { "K_0badf00d", "long" }, { "o_line_01", "analogue" } }));
    EXPECT_TRUE(parser->isKnownType(0xab));
    EXPECT_FALSE(parser->isKnownType(0xac));
    EXPECT_EQ(parser->typeName(0xab), QStringLiteral("ab"));
    EXPECT_EQ(parser->typeName(0xABCD), QStringLiteral("abcd"));
    EXPECT_EQ(parser->typeName(0x1), QStringLiteral("0001"));
    // Null and empty mean different things: f_00ab exists with an empty text, so its format is
    // empty but not null, while the missing f_00ac gives null.
    EXPECT_FALSE(parser->formatOf(0xab).isNull());
    EXPECT_TRUE(parser->formatOf(0xab).isEmpty());
    EXPECT_TRUE(parser->formatOf(0xac).isNull());
    EXPECT_EQ(parser->codeName(0xbeef), QStringLiteral("beef code"));
    EXPECT_EQ(parser->codeName(0xbee), QStringLiteral("0bee"));
    EXPECT_EQ(parser->longCodeName(0x0badf00d), QStringLiteral("long"));
    EXPECT_EQ(parser->longCodeName(0xabc), QStringLiteral("00000abc"));
    // The prefix comes second and is joined with an underscore, so this looks up o_line_01. Unlike
    // the code names, a missing pair gives an empty text, not digits.
    EXPECT_EQ(parser->pairText(QStringLiteral("line_01"), QStringLiteral("o")), QStringLiteral("analogue"));
    EXPECT_TRUE(parser->pairText(QStringLiteral("line_02"), QStringLiteral("o")).isEmpty());
}

TEST(ParserInfoTables, WellFormedTablesOfBothLanguages)
{
    const QDir dir = generatedTables();
    TraceParser *parser = TraceParser::instance();
    ASSERT_TRUE(parser->load(dir.filePath(QStringLiteral("parserinfo_de.lng"))));
    EXPECT_EQ(parser->typeName(0x0101), QStringLiteral("Portzustand"));
    // Loaded over the German table in the same parser, so the English name below also shows that
    // the old entries are gone.
    ASSERT_TRUE(parser->load(dir.filePath(QStringLiteral("parserinfo_en.lng"))));
    EXPECT_EQ(parser->typeName(0x0101), QStringLiteral("port_state"));
    EXPECT_EQ(parser->codeName(9), QStringLiteral("service not available"));
    // Bytes e8 03 are 0x03e8, the 1000 in the expected text. Array elements not listed are zero.
    const uchar release[8] = { 0x07, 0x00, 0xe8, 0x03 };
    EXPECT_EQ(parser->eventText(0x0103, release, 8), QStringLiteral("Cause 1000 ms"));
    // 0x03 has bits 0 and 1 set and all others clear.
    const uchar flags[8] = { 0x03 };
    EXPECT_EQ(parser->eventText(0x0109, flags, 8), QStringLiteral("Flags busy, ringing"));
    EXPECT_FALSE(parser->isKnownType(0x0f00));
}

// Damaged tables still load with true; what is lost is limited to the entries that the damage
// touches.
TEST(ParserInfoTables, BrokenTablesKeepWhatCanBeRead)
{
    const QDir dir = generatedTables();
    TraceParser *parser = TraceParser::instance();
    const uchar data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    const QString dump = QStringLiteral("01 02 03 04 05 06 07 08");

    ASSERT_TRUE(parser->load(dir.filePath(QStringLiteral("parserinfo_broken_oversize.lng"))));
    EXPECT_EQ(parser->typeName(0x0101), QStringLiteral("before"));
    EXPECT_FALSE(parser->isKnownType(0x0102)); // its key kept only its first 63 bytes
    // An overlong text is cut to 1023 characters, yet the entry itself stays usable.
    EXPECT_EQ(parser->formatOf(0x0103), QString(1023, QLatin1Char('y')));
    EXPECT_EQ(parser->typeName(0x0104), QStringLiteral("after")); // still read at its place

    ASSERT_TRUE(parser->load(dir.filePath(QStringLiteral("parserinfo_broken_count.lng"))));
    EXPECT_EQ(parser->typeName(0x0101), QStringLiteral("one"));
    EXPECT_EQ(parser->typeName(0x0103), QStringLiteral("three"));

    ASSERT_TRUE(parser->load(dir.filePath(QStringLiteral("parserinfo_broken_cutoff.lng"))));
    EXPECT_EQ(parser->typeName(0x0102), QStringLiteral("two"));
    // The entry before the cut stays whole, and nothing of the third type is made up from what
    // remains.
    EXPECT_FALSE(parser->isKnownType(0x0103));

    ASSERT_TRUE(parser->load(dir.filePath(QStringLiteral("parserinfo_broken_selfsplice.lng"))));
    for (quint16 type : { 0x0101, 0x0102, 0x0103 }) {
        // Being known shows that the table was read, so the dump below does not come from a failed
        // load.
        EXPECT_TRUE(parser->isKnownType(type));
        EXPECT_EQ(parser->eventText(type, data, 8), dump) << type;
    }
}

TEST(ParserInfoTables, ReloadsWhenTheFileChanges)
{
    const QString path = zq::test::makeTempDir(QStringLiteral("reload")) + QStringLiteral("/parserinfo_en.lng");
    TraceParser *parser = TraceParser::instance();
    // Counts only signals sent from here on; loads by earlier tests on the same shared parser do
    // not matter.
    QSignalSpy updated(parser, &TraceParser::updated);

    ASSERT_TRUE(zq::test::writeFile(path, zq::lngEncode({ { "t_0001", "first" } })));
    ASSERT_TRUE(parser->load(path));
    EXPECT_EQ(parser->typeName(1), QStringLiteral("first"));
    const quint32 before = parser->generation();

    ASSERT_TRUE(zq::test::writeFile(path, zq::lngEncode({ { "t_0001", "second" }, { "t_0002", "new" } })));
    ASSERT_TRUE(parser->load(path));
    EXPECT_EQ(parser->typeName(1), QStringLiteral("second"));
    EXPECT_EQ(parser->typeName(2), QStringLiteral("new"));
    // Only a difference is asked for, not a certain step, so the generation serves to tell one
    // table from another.
    EXPECT_NE(parser->generation(), before);
    // One signal for each of the two successful loads.
    EXPECT_EQ(updated.count(), 2);

    // A table that cannot be opened empties the table without announcing it.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(parser->load(path));
    // The digits show that the second table was dropped and not kept as a fallback.
    EXPECT_EQ(parser->typeName(1), QStringLiteral("0001"));
    EXPECT_EQ(updated.count(), 2);
}
