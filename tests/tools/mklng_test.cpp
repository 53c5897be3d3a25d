// The fixture tool end to end: text in, table out, read back by the reader.
#include "shared/lng_table.h"

#include "test_env.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct ToolRun
{
    // Stays -1 when the tool times out or crashes, so it matches neither the 0 nor the 1 that the
    // tests expect.
    int exitCode = -1;
    QByteArray err;
};

ToolRun mklng(const QByteArray &text, const QString &out)
{
    QProcess p;
    p.start(zq::test::program(QStringLiteral("mklng")), { QStringLiteral("-"), out });
    p.write(text);
    // Gives the tool its end of input. Without it the tool's readAll() would go on waiting and the
    // run would end in the 30 second timeout.
    p.closeWriteChannel();
    ToolRun r;
    if (!p.waitForFinished(30000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

TEST(Mklng, WritesTheEntriesOfTheText)
{
    using Pairs = std::vector<std::pair<QByteArray, QByteArray>>;
    // The literals are split after \xd6 because a C++ hex escape would swallow the f's that
    // follow. The expected value of the escapes row is given its length, 7, since it holds two NUL
    // bytes and a plain literal would end at the first.
    const struct
    {
        const char *name;
        QByteArray text;
        Pairs expected;
    } rows[] = {
        { "plain",
            "quit\tBeenden\nMainWindow:open\t\xd6"
            "ffnen\n",
            { { "quit", "Beenden" },
                { "MainWindow:open",
                    "\xd6"
                    "ffnen" } } },
        { "comments, blank lines, CRLF, no final newline", "# c\r\n\r\na\tb\r\n\nc\td",
            { { "a", "b" }, { "c", "d" } } },
        { "escapes", "k\\t1\tv\\n\\r\\\\\\x00\\xfF\\0", { { "k\t1", QByteArray("v\n\r\\\0\xff\0", 7) } } },
        { "only the first TAB splits", "k\tv\tw\n", { { "k", "v\tw" } } },
        { "empty key and value", "\t\n", { { "", "" } } },
        { "a key starting with #", "\\x23k\tv\n", { { "#k", "v" } } },
        { "empty text", "", {} },
    };
    const QString dir = zq::test::makeTempDir(QStringLiteral("mklng"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = dir + QStringLiteral("/out.lng");
        const ToolRun r = mklng(row.text, out);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        Pairs got;
        const QByteArray bytes = zq::test::readFile(out);
        // The reader is set to the widest field size and told not to stop at NUL, so that values
        // come back byte for byte and the escapes row can be compared whole.
        zq::LngReadOptions raw;
        raw.maxKeyBytes = raw.maxValueBytes = 0xFFFF;
        raw.nulEndsText = false;
        const zq::LngReadResult res = zq::lngParse(
            bytes.constData(), std::size_t(bytes.size()),
            [&got](const QByteArray &k, const QByteArray &v) { got.emplace_back(k, v); }, raw);
        EXPECT_EQ(res.status, zq::LngStatus::Complete);
        EXPECT_EQ(got, row.expected);
    }
}

// All rows share one output path. That works because no row may create the file, so a file left by
// one row would also fail the rows after it.
TEST(Mklng, RejectsBadTextWithTheLineAndWritesNothing)
{
    const struct
    {
        QByteArray text;
        const char *message;
    } rows[] = {
        { "a\tb\nno tab here\n", "line 2: no TAB" },
        { "a\\q\tb\n", "line 1: unknown escape \\q" },
        { "a\tb\\x4\n", "line 1: \\x needs two hex digits" },
        { "a\tb\\x4g\n", "line 1: \\x needs two hex digits" },
        { "\n\na\tb\\\n", "line 3: backslash at the end" },
        { "k\t" + QByteArray(0x10000, 'v') + "\n", "line 1: field longer than 65535 bytes" },
    };
    const QString dir = zq::test::makeTempDir(QStringLiteral("mklng-bad"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        const QString out = dir + QStringLiteral("/bad.lng");
        const ToolRun r = mklng(row.text, out);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(row.message)) << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}
