// Integrity checks against the sqlite3 shell's own verdict on the same files.
#include "groupware/db_check.h"
#include "groupware/db_convert.h"
#include "groupware/db_messages.h"
#include "qstring_print.h"

#include "archive_fixture.h"
#include "db_report.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using zq::fixture::captureStdout;
using zq::fixture::shellIntegrityCheck;

// Runs db_check_sqlite3 on prepared files and compares its return value and printed lines with
// what the sqlite3 shell says about the same bytes. The parameterised tests build a file, record
// the folder or file contents, get the shell's verdict, run the check with stdout captured, and
// then compare the contents again. Separate tests cover an interrupted write, a message table with
// format characters, and a conversion that fails and reports it in its log.
struct Sqlite3Case
{
    const char *name;
    std::function<bool(const QString &path)> make; // null: no file at all
    int expected;
};

class DbCheckSqlite3 : public ::testing::TestWithParam<Sqlite3Case>
{
};

TEST_P(DbCheckSqlite3, PrintsTheShellsVerdictAndNeverWrites)
{
    const Sqlite3Case &c = GetParam();
    const QString path = zq::test::makeTempDir(QString::fromLatin1(c.name)) + QStringLiteral("/x.db");
    QStringList expectedLines;
    if (c.make) {
        ASSERT_TRUE(c.make(path));
        // The shell accepts a zero-byte file as an empty database and would say ok, while the
        // check is expected to return 0. Such a file therefore gets no shell verdict and takes the
        // failure branch below.
        if (QFileInfo(path).size() > 0)
            expectedLines = shellIntegrityCheck(path);
    }
    const QByteArray before = QFile::exists(path) ? zq::test::readFile(path) : QByteArray();
    const QByteArray utf8 = path.toUtf8();

    // A value no case expects, so a result that was never assigned cannot pass for a verdict.
    int result = -2;
    const QStringList lines = captureStdout([&] { result = db_check_sqlite3(utf8.constData()); });

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(lines.last(), QStringLiteral("isok: %1").arg(c.expected));
    if (!expectedLines.isEmpty()) {
        // A file the shell could check: the key line, then its rows tab-indented.
        QStringList want { QStringLiteral("db_check") };
        for (const QString &l : expectedLines)
            want << QLatin1Char('\t') + l;
        want << lines.last();
        EXPECT_EQ(lines, want);
        // Tests the case table itself: a lone "ok" from the shell must go with an expected 1, and
        // anything else with 0.
        EXPECT_EQ(expectedLines == QStringList { QStringLiteral("ok") }, c.expected == 1);
    } else {
        EXPECT_TRUE(lines.contains(QStringLiteral("PRAGMA integrity_check failed ")));
    }
    // Read-only: nothing created, nothing changed, no journal left behind.
    EXPECT_EQ(QFile::exists(path), bool(c.make));
    if (c.make) {
        EXPECT_EQ(zq::test::readFile(path), before);
    }
    // The folder may hold x.db and nothing more, so a leftover "-journal", "-wal" or "-shm" would
    // raise the count to 2. For the missing file the count must stay 0.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files).size(), c.make ? 1 : 0);
}

bool writeBytes(const QString &path, const QByteArray &bytes) { return zq::test::writeFile(path, bytes); }

// The case names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, DbCheckSqlite3,
    ::testing::Values(Sqlite3Case { "good", zq::fixture::writeGoodDatabase, 1 },
        Sqlite3Case { "damaged_index", zq::fixture::writeDamagedDatabase, 0 },
        Sqlite3Case { "empty", [](const QString &p) { return writeBytes(p, QByteArray()); }, 0 },
        Sqlite3Case { "missing", nullptr, 0 },
        Sqlite3Case { "not_a_database", [](const QString &p) { return writeBytes(p, QByteArray(4096, 'x')); }, 0 }),
    [](const auto &info) { return std::string(info.param.name); });

// WAL-mode files as a backup leaves them, with or without a "-wal" file (and
// its "-shm" index) beside them.
struct WalCase
{
    const char *name;
    const char *pendingSql; // committed into a "-wal" file that stays; null: none
    bool damageMainFile; // the index page of the database file itself
    QStringList dropped; // companions removed before the check
    int expected;
};

// A fixture class is tied to one parameter type, so WalCase needs its own.
class DbCheckSqlite3Wal : public ::testing::TestWithParam<WalCase>
{
};

// Maps each entry's name to its bytes, hidden ones included. Comparing two of these maps finds a
// file that was added, removed or changed in a single step.
QMap<QString, QByteArray> folderBytes(const QString &dir)
{
    QMap<QString, QByteArray> files;
    for (const QString &name :
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        files.insert(name, zq::test::readFile(dir + QLatin1Char('/') + name));
    return files;
}

TEST_P(DbCheckSqlite3Wal, ChangesNothingBesideTheFileAndAgreesWithTheShell)
{
    const WalCase &c = GetParam();
    // An archive folder's name, with characters that mean something in a URI.
    const QString dir
        = zq::test::makeTempDir(QString::fromLatin1(c.name)) + QStringLiteral("/2026-12-21--17-43@127.0.0.1 a?b#c%41");
    ASSERT_TRUE(QDir().mkpath(dir));
    // Put into a file URI without escaping, "?" would start the query, "#" the fragment, and "%41"
    // would turn into "A", so a different file would be opened.
    const QString path = dir + QStringLiteral("/x.db");
    ASSERT_TRUE(zq::fixture::writeWalDatabase(path, c.pendingSql, c.damageMainFile));
    for (const QString &suffix : c.dropped)
        ASSERT_TRUE(QFile::remove(path + suffix));
    // Guards the setup: a WAL file that vanished on closing would turn the pending cases into
    // plain checkpointed ones and they would prove nothing.
    ASSERT_EQ(QFile::exists(path + QStringLiteral("-wal")), c.pendingSql != nullptr);
    // Recorded after the companions are removed, so a "-shm" file created again by the check would
    // count as a change.
    const QMap<QString, QByteArray> before = folderBytes(dir);

    // The shell's verdict, on a copy so that it may create what it needs.
    const QString copyDir = zq::test::makeTempDir(QString::fromLatin1(c.name) + QStringLiteral("_copy"));
    // The "-wal" file has to go along under its matching name, or the shell would judge the main
    // file without the pending pages.
    for (auto it = before.begin(); it != before.end(); ++it)
        ASSERT_TRUE(zq::test::writeFile(copyDir + QLatin1Char('/') + it.key(), it.value()));
    const QStringList shell = shellIntegrityCheck(copyDir + QStringLiteral("/x.db"));

    // A temporary folder of its own, to see that any private copy is removed.
    const QString tmp = zq::test::makeTempDir(QString::fromLatin1(c.name) + QStringLiteral("_tmp"));
    // qgetenv returns an empty array both for an unset variable and for an empty one; this flag
    // tells them apart when the old state is restored.
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    int result = -2;
    const QByteArray utf8 = path.toUtf8();
    const QStringList lines = captureStdout([&] { result = db_check_sqlite3(utf8.constData()); });
    // Restored before the first expectation, with no ASSERT in between that could return early and
    // leave later tests using this folder.
    if (hadTmp)
        qputenv("TMPDIR", savedTmp);
    else
        qunsetenv("TMPDIR");

    EXPECT_EQ(result, c.expected);
    QStringList want { QStringLiteral("db_check") };
    for (const QString &l : shell)
        want << QLatin1Char('\t') + l;
    want << QStringLiteral("isok: %1").arg(c.expected);
    EXPECT_EQ(lines, want);
    EXPECT_EQ(folderBytes(dir), before);
    EXPECT_TRUE(QDir(tmp).isEmpty());
}

// Two cases damage the index page of the main file. Without a WAL the damage is what a reader
// gets, so the result is 0; with the REINDEX pages pending, the newer copy in the WAL wins and the
// result is 1.
INSTANTIATE_TEST_SUITE_P(Files, DbCheckSqlite3Wal,
    ::testing::Values(WalCase { "checkpointed", nullptr, false, {}, 1 },
        WalCase { "checkpointed_damaged", nullptr, true, {}, 0 },
        WalCase { "rows_in_wal", "INSERT INTO names(name) VALUES('late-1'),('late-2')", false, {}, 1 },
        WalCase { "rows_in_wal_without_index", "INSERT INTO names(name) VALUES('late-1')", false,
            { QStringLiteral("-shm") }, 1 },
        // The rebuilt index lives only in the WAL: a check that ignored it
        // would report the damaged page of the file.
        WalCase { "wal_supersedes_damage", "REINDEX names_name", true, { QStringLiteral("-shm") }, 1 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DbCheckSqlite3, ChecksACopyCaughtMidWriteAsRolledBackAndLeavesItAlone)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("hot_journal"));
    const QString path = dir + QStringLiteral("/x.db");
    ASSERT_TRUE(zq::fixture::writeDatabaseWithHotJournal(path));
    const QMap<QString, QByteArray> before = folderBytes(dir);
    // A read-only reader cannot roll the journal back.
    ASSERT_NE(shellIntegrityCheck(path), QStringList { QStringLiteral("ok") });
    // Shows that the shell's own attempt left the journal in place, so the check below still meets
    // the unfinished write.
    ASSERT_EQ(folderBytes(dir), before);

    int result = -2;
    const QByteArray utf8 = path.toUtf8();
    const QStringList lines = captureStdout([&] { result = db_check_sqlite3(utf8.constData()); });
    EXPECT_EQ(result, 1);
    // The same files that the shell could not pass in place give a plain ok here, and the
    // comparison after it shows the journal was not used up.
    EXPECT_EQ(lines, QStringList({ QStringLiteral("db_check"), QStringLiteral("\tok"), QStringLiteral("isok: 1") }));
    EXPECT_EQ(folderBytes(dir), before);
}

TEST(DbCheckSqlite3, PrintsTheTablesTextAsTextNeverAsFormat)
{
    // One entry: "db_check" -> "check %s%n" (big-endian lengths).
    const QByteArray key("db_check"), text("check %s%n");
    // The entry count, 1, in two bytes. The explicit length is needed because the leading zero
    // byte would otherwise end the string at once.
    QByteArray lng("\x00\x01", 2);
    // Each length is a zero byte followed by the size, which holds for sizes up to 255: 00 08
    // before the key and 00 0A before the text.
    lng += char(0) + QByteArray(1, char(key.size())) + key + char(0) + QByteArray(1, char(text.size())) + text;
    const QString dir = zq::test::makeTempDir();
    ASSERT_TRUE(zq::test::writeFile(dir + QStringLiteral("/msg_xx.lng"), lng));
    loc_table *table = loc_new();
    ASSERT_EQ(loc_load(table, QFile::encodeName(dir + QStringLiteral("/msg")).constData(), "xx"), 1);
    // The table stays installed for the whole call below, so it must not be freed before it is
    // taken out again.
    db_set_messages(table);
    const QString path = dir + QStringLiteral("/x.db");
    ASSERT_TRUE(zq::fixture::writeGoodDatabase(path));
    const QByteArray utf8 = path.toUtf8();
    const QStringList lines = captureStdout([&] { db_check_sqlite3(utf8.constData()); });
    // Uninstall first, then free; the other way round the message lookup would hold a dangling
    // pointer in between.
    db_set_messages(nullptr);
    loc_free(table);
    // The text must come out unchanged. Used as a format, "%s" would read an argument that was not
    // passed and "%n" would write through one.
    EXPECT_EQ(lines.first(), QStringLiteral("check %s%n"));
}

TEST(ConvertDatabases, ReportsFailureInTheLogAndWritesNothing)
{
    const QString dir = zq::test::makeTempDir();
    const QString newDir = dir + QStringLiteral("/new");
    const QString logPath = dir + QStringLiteral("/convert_4.log");
    FILE *log = std::fopen(QFile::encodeName(logPath).constData(), "w");
    ASSERT_NE(log, nullptr);
    // The old folder holds nothing but the log, so there is no database to convert and the call
    // must return 1.
    EXPECT_EQ(convert_databases(
                  QFile::encodeName(dir).constData(), QFile::encodeName(newDir).constData(), CONVERT_LAYOUT_FLAT, log),
        1);
    // Closing flushes the buffered text; read earlier, the file could still be empty.
    std::fclose(log);
    const QByteArray text = zq::test::readFile(logPath);
    EXPECT_TRUE(text.startsWith("*** ")) << text.constData();
    EXPECT_FALSE(QFileInfo::exists(newDir));
}

} // namespace
