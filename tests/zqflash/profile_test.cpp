// Profile (plain and enciphered), the record cipher, CVariables, SharedCfg,
// the program paths, and the differential test against mkfwd's own code.
#include "test_env.h"
#include "zqflash/core/profile.h"
#include "zqflash/core/program_paths.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zq::flash;

namespace {

// The explicit cipher parameters of the golden vector.
const quint32 kMul = 1103515245u;
const quint32 kAdd = 12345u;
const quint32 kSeed = 0x1234u;

// Builds one record as it lies in the file: the line's length in two bytes, low byte first and not
// enciphered, then the enciphered line. A line of 600 bytes (0x0258) starts with 58 02. The tests
// use it to lay out files by hand, without going through Profile::Write.
QByteArray record(const RecordCipher &c, quint32 seed, const QByteArray &line)
{
    QByteArray r;
    r += char(line.size() & 0xFF);
    r += char(line.size() >> 8);
    return r + c.encipher(seed, line);
}

// Asks for a temp folder on every call, so a test keeps the returned path when it needs the same
// file again.
QString tempFile(const char *name) { return zq::test::makeTempDir() + QLatin1Char('/') + QLatin1String(name); }

} // namespace

TEST(RecordCipher, GoldenVectorWithExplicitParameters)
{
    const QString path = tempFile("golden.fwd");
    Profile p(path, kMul, kAdd, kSeed);
    p.SetString("INFO", "type", "R7");
    ASSERT_TRUE(p.Write());
    // 06 00 is the length of "[INFO]", followed by its six cipher bytes; 07 00 is the length of
    // "type=R7", followed by its seven. The cipher keeps the length, and no line end is stored
    // between records.
    EXPECT_EQ(zq::test::readFile(path).toHex(' ').toUpper(),
        QByteArray("06 00 6F E9 C0 29 BE E1 07 00 40 E4 56 60 07 B4 FC"));

    Profile back(path, kMul, kAdd, kSeed);
    ASSERT_TRUE(back.Read());
    EXPECT_EQ(back.GetString("INFO", "type"), QByteArray("R7"));

    // A line too long for one record is refused, not written unreadable.
    Profile tooLong(tempFile("long.fwd"), kMul, kAdd, kSeed);
    // "message=" adds 8 bytes, so the line has 1108, over the 1024 that a record may hold.
    tooLong.SetString("INFO", "message", QByteArray(1100, 'm'));
    EXPECT_FALSE(tooLong.Write());
    EXPECT_FALSE(tooLong.errorString().isEmpty());

    // Seed 0 reads the file as plain text: no sections.
    Profile plain(path, kMul, kAdd, 0);
    // Reading succeeds even though the bytes make no sense as text, so a true result alone doesn't
    // prove that the seed was right.
    EXPECT_TRUE(plain.Read());
    EXPECT_TRUE(plain.sections().empty());
}

TEST(RecordCipher, LongRecordsAndEveryRecordFromTheSeed)
{
    const RecordCipher c { kMul, kAdd };
    // "big=" takes 4 bytes, which brings the line to exactly 600. That is more than one length
    // byte can express, so the high byte is tested too.
    const QByteArray value(600 - 4, 'v');
    const QByteArray line = "big=" + value;
    ASSERT_EQ(line.size(), 600);
    // Two equal lines encipher alike: each record starts from the seed.
    EXPECT_EQ(c.encipher(kSeed, "[A]"), c.encipher(kSeed, "[A]"));
    // The same long line stands in both sections. If the cipher state ran on from record to
    // record, [A] might still read well but everything after it would be garbled.
    QByteArray all
        = record(c, kSeed, "[A]") + record(c, kSeed, line) + record(c, kSeed, "[B]") + record(c, kSeed, line);
    const QString path = tempFile("long.fwd");
    ASSERT_TRUE(zq::test::writeFile(path, all));
    Profile p(path, kMul, kAdd, kSeed);
    ASSERT_TRUE(p.Read());
    EXPECT_EQ(p.GetString("A", "big"), value);
    EXPECT_EQ(p.GetString("B", "big"), value);
    // Every byte value survives the cipher.
    QByteArray bytes(256, 0);
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    // The seed goes in with each call and the cipher object is const, so deciphering needs only
    // the same seed again, here 77.
    EXPECT_EQ(c.decipher(77, c.encipher(77, bytes)), bytes);
}

TEST(RecordCipher, BadRecordsEndTheReadingAndKeepWhatWasRead)
{
    const RecordCipher c { kMul, kAdd };
    const QByteArray good = record(c, kSeed, "[INFO]") + record(c, kSeed, "type=R7");
    QByteArray tooLong = good;
    tooLong += char(0x01);
    tooLong += char(0x04); // 1025
    tooLong += QByteArray(1025, 'x');
    // The length bytes FF FF are -1 as a signed 16-bit number. "abc" is a literal of its own
    // because a, b and c are hex digits and would otherwise be taken into the \xff escape.
    QByteArray negative = good + QByteArray("\xff\xff", 2) + "abc";
    // Six bytes are the two length bytes and 4 of the 9 cipher bytes that the length promises.
    QByteArray cutRecord = good + record(c, kSeed, "version=1").left(6);
    QByteArray cutLength = good + QByteArray(1, '\x05');
    struct Row
    {
        const char *what;
        QByteArray bytes;
        // The result expected from Read(); the pairs read before the bad record are expected in
        // every row, whatever this says.
        bool ok;
    };
    // The last row marks the limit from the inside: "k=" and 1022 letters make 1024 bytes, which
    // is still accepted, while 1025 is not.
    const Row rows[] = {
        { "good", good, true },
        { "record over 1024", tooLong, false },
        { "negative length", negative, false },
        { "record cut by the end", cutRecord, false },
        { "length cut by the end", cutLength, false },
        { "exactly 1024", good + record(c, kSeed, "k=" + QByteArray(1022, 'z')), true },
    };
    for (const Row &r : rows) {
        const QString path = tempFile("bad.fwd");
        ASSERT_TRUE(zq::test::writeFile(path, r.bytes));
        Profile p(path, kMul, kAdd, kSeed);
        EXPECT_EQ(p.Read(), r.ok) << r.what;
        EXPECT_EQ(p.GetString("INFO", "type"), QByteArray("R7")) << r.what;
        // A record that was cut must not leave a partial key or value behind.
        EXPECT_TRUE(p.GetString("INFO", "version").isEmpty()) << r.what;
    }
}

TEST(Profile, PlainLinesTable)
{
    const QByteArray longValue(1100, 'a');
    // The long line is built so that "long=" and 1018 letters fill exactly 1023 bytes and
    // "checksum=smuggled" starts right after them. A reader that took the rest of a long line as a
    // new line would find a pair there that the file never had. The second [Sec] tests that a
    // repeated heading continues the earlier section.
    const QByteArray file = "key0=before any section\n"
                            "[Sec]\r\n"
                            "  padded key  =   value with blanks  \n"
                            "noequals\n"
                            "empty=\n"
                            "a=b=c\n"
                            "[Open without close\n"
                            "x=1\n"
                            "long="
        + longValue.left(1023 - 5) + "checksum=smuggled" + "\n"
        + "[Sec]\n"
          "more=2\n";
    const QString path = tempFile("plain.ini");
    ASSERT_TRUE(zq::test::writeFile(path, file));
    Profile p(path);
    ASSERT_TRUE(p.Read());
    struct Row
    {
        const char *section, *key, *want;
    };
    // The split is at the first "=", so "a=b=c" gives "b=c". Blanks next to the "=" are dropped on
    // both sides, while those at the outer ends of the line stay. An empty value counts as not set
    // and gives the default.
    const Row rows[] = {
        { "Sec", "  padded key", "value with blanks  " }, // leading blanks stay part of the key
        { "Sec", "padded key", "(default)" },
        { "Sec", "empty", "(default)" },
        { "Sec", "a", "b=c" },
        { "Sec", "more", "2" },
        { "Open without close", "x", "1" },
        { "Open without close", "checksum", "(default)" }, // the long line's tail is dropped
        { "", "key0", "(default)" },
        { "Missing", "x", "(default)" },
    };
    for (const Row &r : rows)
        EXPECT_EQ(p.GetString(r.section, r.key, "(default)"), QByteArray(r.want)) << r.section << "/" << r.key;
    EXPECT_EQ(p.GetString("Open without close", "long").size(), 1023 - 5);
    // The repeated [Sec] adds no section, and neither does the key that stands before the first
    // heading.
    EXPECT_EQ(p.sections().size(), 2u);
    EXPECT_EQ(p.GetInt("Sec", "more", 9), 2);
    // Empty gives the default, but text that is present and not a number does not, as the next
    // line shows.
    EXPECT_EQ(p.GetInt("Sec", "empty", 9), 9);
    EXPECT_EQ(p.GetInt("Sec", "a", 9), 0); // "b=c" reads as 0

    // Written back: empty values are not written, blanks before "=" are kept.
    p.SetString("New", "k", "v");
    p.SetInt("New", "n", -5);
    ASSERT_TRUE(p.Write());
    const QByteArray written = zq::test::readFile(path);
    EXPECT_FALSE(written.contains("empty="));
    EXPECT_TRUE(written.startsWith("[Sec]\n  padded key=value with blanks  \n"));
    // Sections are parted by an empty line. Lines end in a bare \n, even where the file that was
    // read had \r\n.
    EXPECT_TRUE(written.contains("\n\n[New]\nk=v\nn=-5\n"));
    Profile again(path);
    ASSERT_TRUE(again.Read());
    EXPECT_EQ(again.GetInt("New", "n", 0), -5);
    EXPECT_EQ(again.GetString("Sec", "a"), QByteArray("b=c"));
}

TEST(Profile, UnreadableFilesGiveDefaults)
{
    Profile p(tempFile("missing.fwd"), kMul, kAdd, kSeed);
    // Read() reports the failure, yet the object stays usable: each getter returns the default it
    // is given.
    EXPECT_FALSE(p.Read());
    EXPECT_TRUE(p.sections().empty());
    EXPECT_EQ(p.GetInt("INFO", "countdown", 20), 20);
    EXPECT_EQ(p.GetString("INFO", "type", "none"), QByteArray("none"));

    // A folder in place of the file cannot be written, and says so.
    const QString dir = zq::test::makeTempDir();
    Profile w(dir);
    w.SetString("a", "b", "c");
    EXPECT_FALSE(w.Write());
    EXPECT_FALSE(w.errorString().isEmpty());
}

TEST(Profile, TextsShowAsUtf8OrWindows1252)
{
    EXPECT_EQ(Profile::decodeText("Gr\xc3\xbc\xc3\x9f"), QString::fromUtf8("Grüß"));
    // FC DF is not valid UTF-8, so the text is taken as Windows-1252. The byte 80 tells that apart
    // from Latin-1, where it would be a control character and not the euro sign.
    EXPECT_EQ(Profile::decodeText("Gr\xfc\xdf \x80"), QString::fromUtf8("Grüß €"));
    char buffer[4];
    const QString path = tempFile("t.ini");
    ASSERT_TRUE(zq::test::writeFile(path, "[S]\nk=abcdef\n"));
    Profile p(path);
    ASSERT_TRUE(p.Read());
    // The buffer form cuts the value to fit and keeps one byte for the closing zero: 4 bytes hold
    // "abc". The result is the length copied, not the full length of 6.
    EXPECT_EQ(p.GetString("S", "k", "", buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");
}

TEST(CVariables, SetGetAndInts)
{
    CVariables v;
    v.Set("a", "1");
    v.Set("A", "2"); // names keep their case
    v.Set("a", "3");
    v.SetInt("n", -42);
    // The second Set("a") replaced the value and added no entry, which leaves a, A and n.
    EXPECT_EQ(v.count(), 3);
    EXPECT_EQ(v.Get("a"), QByteArray("3"));
    EXPECT_EQ(v.Get("A"), QByteArray("2"));
    EXPECT_EQ(v.GetInt("n"), -42);
    EXPECT_TRUE(v.Get("none").isEmpty());
    EXPECT_EQ(decimalValue("  12ab"), 12);
    // A number too large for an int stops at the maximum instead of wrapping round.
    EXPECT_EQ(decimalValue("99999999999"), 2147483647);
    v.Clear();
    EXPECT_EQ(v.count(), 0);
}

namespace {
class OnlyR7 : public SharedCfg
{
public:
    using SharedCfg::SharedCfg;
    // Load() drops a pair when this returns false. Only the name decides here; the value is not
    // looked at.
    bool AcceptPair(const QByteArray &name, const QByteArray &) override { return name.startsWith("R7_"); }
};
} // namespace

TEST(SharedCfg, TextFormAndHook)
{
    SharedCfg table("software");
    table.SetInt("R7_COUNT", 3);
    // The tabs, including the one at the end, belong to the value and must come back from the file
    // unchanged.
    table.Set("R7_LIST", "01 Softwareliste\t02 x\t");
    table.Set("R8_COUNT", "1");
    const QString path = tempFile("shared.cfg");
    ASSERT_TRUE(table.Save(path));
    // After the heading lines come the table's name and the number of pairs, then each name and
    // its value on lines of their own.
    EXPECT_TRUE(zq::test::readFile(path).startsWith("ZQ-Soft shared configuration\n1\nsoftware\n3\nR7_COUNT\n3\n"));

    OnlyR7 r7;
    ASSERT_TRUE(r7.Load(path, "software"));
    // The file announces three pairs; R8_COUNT was turned away by the hook, and that does not make
    // Load() fail.
    EXPECT_EQ(r7.count(), 2);
    EXPECT_EQ(r7.Get("R7_LIST"), QByteArray("01 Softwareliste\t02 x\t"));

    SharedCfg other;
    // The name in the file differs from the one asked for, so no pairs are taken. name() still
    // tells which table the file holds.
    EXPECT_FALSE(other.Load(path, "another"));
    EXPECT_EQ(other.name(), QByteArray("software"));
    EXPECT_EQ(other.count(), 0);
    SharedCfg cut;
    // Two pairs are announced, but B has no value line. Load() fails and keeps the complete pair
    // A.
    ASSERT_TRUE(zq::test::writeFile(path, "ZQ-Soft shared configuration\n1\nsoftware\n2\nA\n1\nB\n"));
    EXPECT_FALSE(cut.Load(path));
    EXPECT_EQ(cut.Get("A"), QByteArray("1"));
}

TEST(ProgramPaths, FoldersAndLanguage)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("prog"));
    const ProgramPaths p = ProgramPaths::fromProgram(dir + QStringLiteral("/zqflash"), QStringLiteral("/fallback"));
    EXPECT_EQ(p.programFolder, dir);
    EXPECT_EQ(p.sharedSettingsFile(), dir + QStringLiteral("/zqsoft.ini"));
    EXPECT_EQ(p.flasherSettingsFile(), dir + QStringLiteral("/zqflash.ini"));
    // A program name without a folder gives nothing to derive the path from, so the fallback
    // folder is used.
    EXPECT_EQ(ProgramPaths::fromProgram(QStringLiteral("zqflash"), QStringLiteral("/fb")).programFolder,
        QStringLiteral("/fb"));
    // The settings file has not been written yet, so this is the default language.
    EXPECT_EQ(p.language(), QStringLiteral("d"));
    ASSERT_TRUE(zq::test::writeFile(p.sharedSettingsFile(), "[I8N]\nLng_ZqFlsh=abcdefghijk\n"));
    // The same object sees the file written just before, so language() must not keep its first
    // answer. The value is cut from 11 characters to 9.
    EXPECT_EQ(p.language(), QStringLiteral("abcdefghi"));
    EXPECT_EQ(p.helpFile(QStringLiteral("e")), dir + QStringLiteral("/zqflsh_e.hlp"));
}

namespace {

// Runs mkfwd and returns its standard output. Without exitCode, a non-zero exit fails the test and
// shows the error output; with it, the caller judges the code.
QByteArray runMkfwd(const QStringList &args, int *exitCode = nullptr)
{
    QProcess proc;
    proc.start(zq::test::program(QStringLiteral("mkfwd")), args);
    // An EXPECT and not an ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns one.
    EXPECT_TRUE(proc.waitForFinished(30000));
    if (exitCode)
        *exitCode = proc.exitCode();
    else
        EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().constData();
    return proc.readAllStandardOutput();
}

// [section] and key=value lines into "section/key=value" entries; a key
// set twice keeps its first place and takes the later value, as in an ini.
QStringList entries(const QByteArray &lines)
{
    QStringList out;
    QString section;
    for (QByteArray line : lines.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('[')) {
            section = QString::fromUtf8(line.mid(1, line.indexOf(']') - 1));
        } else if (line.contains('=')) {
            // The "=" is part of the search key, so that "area1=" does not match an entry for
            // "area10=".
            const QString key = section + QLatin1Char('/') + QString::fromUtf8(line.left(line.indexOf('=') + 1));
            const QString entry = section + QLatin1Char('/') + QString::fromUtf8(line);
            auto at = std::find_if(out.begin(), out.end(), [&key](const QString &e) { return e.startsWith(key); });
            if (at != out.end())
                *at = entry;
            else
                out << entry;
        }
    }
    return out;
}

// Gives a Profile the same text form as the dump. The lists are compared in order, so sections and
// pairs must also come in the same sequence on both sides.
QStringList entries(const Profile &p)
{
    QStringList out;
    for (const ProfileSection &s : p.sections()) {
        for (const CVariable &v : s.pairs.pairs())
            out << QString::fromUtf8(s.name) + QLatin1Char('/') + QString::fromUtf8(v.name + '=' + v.value);
    }
    return out;
}

} // namespace

TEST(Mkfwd, EncipheredTwoAreaDescriptorReadsAlikeOnBothSides)
{
    const QString seed = QStringLiteral("0xBEEF");
    const QString path = tempFile("two.fwd");
    runMkfwd({ QStringLiteral("descriptor"), path, QStringLiteral("--seed"), seed, QStringLiteral("--full"),
        QStringLiteral("--area"), QStringLiteral("0 0 0 img0.bin"), QStringLiteral("--area"),
        QStringLiteral("1 0 0 img1.bin"), QStringLiteral("--xarea"), QStringLiteral("f0 0 0 0 0 x.bin"),
        QStringLiteral("binfiles=2"), QStringLiteral("--section"), QStringLiteral("Extra"),
        QStringLiteral("note=gr\xfc\xdf") });
    const QStringList dumped = entries(runMkfwd({ QStringLiteral("--dump"), path, QStringLiteral("--seed"), seed }));
    Profile p(path, kDescriptorMultiplier, kDescriptorAddend, 0xBEEF);
    ASSERT_TRUE(p.Read());
    // Joined into one string each, so that a mismatch is printed as readable text.
    EXPECT_EQ(entries(p).join(QLatin1Char('\n')).toStdString(), dumped.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(p.GetString("INFO", "area1"), QByteArray("1 0 0 img1.bin"));
    EXPECT_EQ(p.GetString("INFO", "xarea0"), QByteArray("f0 0 0 0 0 x.bin"));
    EXPECT_EQ(p.GetInt("INFO", "binfiles", 0), 2); // the later key wins, as in the file
    EXPECT_EQ(p.GetInt("INFO", "FlashType", 0), 240);
    // Guards the comparison above, which two empty lists would pass as well.
    EXPECT_GE(dumped.size(), 24);

    // The other way round: what the product writes, mkfwd reads back alike.
    const QString ours = tempFile("ours.fwd");
    Profile w(ours, kDescriptorMultiplier, kDescriptorAddend, 0xBEEF);
    for (const ProfileSection &s : p.sections()) {
        for (const CVariable &v : s.pairs.pairs())
            w.SetString(s.name, v.name, v.value);
    }
    // With "long=" this makes 905 bytes: within the limit of 1024, but enough to need the high
    // length byte.
    w.SetString("INFO", "long", QByteArray(900, 'L'));
    ASSERT_TRUE(w.Write());
    const QStringList back = entries(runMkfwd({ QStringLiteral("--dump"), ours, QStringLiteral("--seed"), seed }));
    EXPECT_EQ(back, entries(w));

    // Plain form both ways.
    const QString plainPath = tempFile("plain.fwd");
    runMkfwd({ QStringLiteral("descriptor"), plainPath, QStringLiteral("--full") });
    Profile plain(plainPath);
    ASSERT_TRUE(plain.Read());
    EXPECT_EQ(entries(plain), entries(runMkfwd({ QStringLiteral("--dump"), plainPath })));

    // A wrong seed reads as noise, never as the descriptor.
    Profile wrong(path, kDescriptorMultiplier, kDescriptorAddend, 0xBEEE);
    // The result is left unchecked. The lengths are not enciphered, so the records can still be
    // split correctly with a wrong seed, and only their content turns to noise.
    wrong.Read();
    EXPECT_TRUE(wrong.GetString("INFO", "type").isEmpty());

    // A cut file: mkfwd --dump says so, the product keeps what came before.
    QByteArray bytes = zq::test::readFile(path);
    // The last record now promises more bytes than the file has left; those before it are whole.
    bytes.chop(3);
    ASSERT_TRUE(zq::test::writeFile(path, bytes));
    int code = 0;
    // Passing &code keeps the expected failure of mkfwd from failing the test.
    runMkfwd({ QStringLiteral("--dump"), path, QStringLiteral("--seed"), seed }, &code);
    EXPECT_EQ(code, 1);
    Profile cut(path, kDescriptorMultiplier, kDescriptorAddend, 0xBEEF);
    EXPECT_FALSE(cut.Read());
    EXPECT_EQ(cut.GetString("INFO", "type"), QByteArray("R7"));
}

TEST(Mkfwd, Images)
{
    struct Row
    {
        const char *kind;
        int size;
    };
    for (const Row &r : { Row { "zeros", 10 }, Row { "random", 10000 }, Row { "dense", 4096 }, Row { "random", 0 } }) {
        const QString path = tempFile("img.bin");
        runMkfwd({ QStringLiteral("image"), path, QString::number(r.size), QStringLiteral("--kind"),
            QLatin1String(r.kind) });
        const QByteArray img = zq::test::readFile(path);
        ASSERT_EQ(img.size(), r.size) << r.kind;
        // Wrapped in a QByteArray to compare the text; two plain char pointers would compare
        // addresses.
        if (QByteArray(r.kind) == "zeros") {
            EXPECT_EQ(img, QByteArray(r.size, '\0'));
        }
        if (QByteArray(r.kind) == "dense") {
            // Evenly spread bytes would hit these four values about 64 times in 4096; a dense
            // image must have more than 3072 of them.
            const int stuffed = img.count('\x02') + img.count('\x03') + img.count('\x0c') + img.count('\x0d');
            EXPECT_GT(stuffed, r.size * 3 / 4);
        }
    }
}
