// The converter called directly: the folder layout of a server data folder,
// and the failures that stop it before anything is written.
#include "groupware/db_convert.h"

#include "groupware/gw_sync.h"
#include "groupware/storage.h"

#include "archive_fixture.h"
#include "db_report.h"
#include "db_test_util.h"
#include "sqlite2_writer.h"
#include "test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace {

// Runs the converter with a log file in the old folder; the log's lines.
int convert(const QString &oldFolder, const QString &newFolder, int layout, QStringList *log)
{
    const QString logPath = oldFolder + QStringLiteral("/convert_4.log");
    FILE *f = std::fopen(QFile::encodeName(logPath).constData(), "w");
    if (f == nullptr)
        return -1;
    // Stays -1 if the converter did not run, which differs from its 0 for success and 1 for
    // failure.
    int rc = -1;
    // Only the log file is examined, so the captured output is dropped; capturing keeps it out of
    // the test's own output.
    zq::fixture::captureStdout([&] {
        rc = convert_databases(
            QFile::encodeName(oldFolder).constData(), QFile::encodeName(newFolder).constData(), layout, f);
    });
    // The log must be closed before it is read back, or its last lines could still sit in the
    // stdio buffer.
    std::fclose(f);
    QString text = QString::fromUtf8(zq::test::readFile(logPath));
    // Without this the split would end in an empty string, and the tests that look at log.last()
    // would not see the final message: "a\nb\n" has to give "a" and "b".
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    *log = text.split(QLatin1Char('\n'));
    return rc;
}

// Joins the result rows with newlines, so a query for a single value can be compared directly.
// Columns within a row are separated by "|", as in "7|März".
QString one(const QString &db, const char *sql)
{
    return dbtest::shellRows(db.toStdString(), QString::fromUtf8(sql)).join(QLatin1Char('\n'));
}

TEST(Converter, FolderLayoutOfAServerDataFolder)
{
    const QString fixtures = zq::fixture::sqlite2FixtureDir();
    const QString old = zq::test::makeTempDir(QStringLiteral("old"));
    // Neither "data" nor "server" exists yet, so the conversion has to create the parent folders
    // as well.
    const QString made = zq::test::makeTempDir(QStringLiteral("new")) + QStringLiteral("/data/server");
    ASSERT_TRUE(QDir().mkpath(old + QStringLiteral("/dbf")) && QDir().mkpath(old + QStringLiteral("/images")));
    ASSERT_TRUE(
        QFile::copy(fixtures + QStringLiteral("/zqsock_dbf_contact.db"), old + QStringLiteral("/dbf/contact.db")));
    ASSERT_TRUE(QFile::copy(fixtures + QStringLiteral("/zqsock_dbf_bill.db"), old + QStringLiteral("/dbf/bill.db")));
    ASSERT_TRUE(zq::test::writeFile(old + QStringLiteral("/users.xml"), zq::fixture::oldUsersFile(true)));
    // The old image is named after the old contact id, -7. The conversion gives contacts new ids,
    // so the file has to be renamed in step with the database.
    ASSERT_TRUE(zq::test::writeFile(old + QStringLiteral("/images/con_-7.img"), zq::fixture::contactImage(-7)));

    QStringList log;
    ASSERT_EQ(convert(old, made, CONVERT_LAYOUT_FOLDERS, &log), 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("*** ok"));
    EXPECT_TRUE(QFile::exists(made + QStringLiteral("/users.xml")));
    EXPECT_EQ(one(made + QStringLiteral("/dbf/contact.db"), "SELECT count(*) FROM contact"), QStringLiteral("593"));
    // The old folder had only contact.db and bill.db; the call history comes out as a database of
    // its own.
    EXPECT_EQ(
        one(made + QStringLiteral("/dbf/call_history.db"), "SELECT count(*) FROM callerlist"), QStringLiteral("2100"));
    EXPECT_EQ(one(made + QStringLiteral("/dbf/bill.db"), "SELECT last_id FROM last_id WHERE object_id = 0"),
        QStringLiteral("950"));
    // The image lands in the images folder under the new id of contact -7.
    const QStringList images = QDir(made + QStringLiteral("/images")).entryList({ QStringLiteral("con_*.img") });
    // The next lines take the first entry, so there must be exactly one image, with no second copy
    // under the old id.
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(zq::test::readFile(made + QStringLiteral("/images/") + images.first()), zq::fixture::contactImage(-7));
    // Cuts off "con_" in front and ".img" behind, four characters each: "con_12.img" has ten
    // characters, so mid(4, 2) gives "12".
    const QString id = images.first().mid(4, images.first().size() - 8);
    // Looks up the id from the file name in the new database, which ties the image to the right
    // contact and not just to some valid id.
    EXPECT_EQ(one(made + QStringLiteral("/dbf/contact.db"),
                  QStringLiteral("SELECT name FROM contact WHERE id = '%1'").arg(id).toUtf8().constData()),
        QStringLiteral("J\u00e4ger"));
}

TEST(Converter, MissingOldContactDatabaseCreatesNothing)
{
    const QString old = zq::test::makeTempDir(QStringLiteral("old"));
    const QString made = zq::test::makeTempDir(QStringLiteral("new")) + QStringLiteral("/made");
    // Both layouts run on the same folder. The log is opened for writing anew each time, so the
    // second run does not see lines of the first.
    for (int layout : { CONVERT_LAYOUT_FLAT, CONVERT_LAYOUT_FOLDERS }) {
        QStringList log;
        EXPECT_EQ(convert(old, made, layout, &log), 1);
        // value() gives an empty string when the log is too short, so the test fails with a
        // message where an index out of range would abort.
        EXPECT_EQ(log.value(1),
            QStringLiteral("userman: no user.xml: ") + old
                + (layout == CONVERT_LAYOUT_FLAT ? QStringLiteral("/zqsock_users.xml") : QStringLiteral("/users.xml")));
        // The missing user file is reported but does not end the run; the contact database that
        // cannot be opened does.
        EXPECT_EQ(log.last(), QStringLiteral("fatal sqlite error: unable to open database file"));
        EXPECT_FALSE(QFileInfo::exists(made));
        // Nothing of the run stays installed.
        EXPECT_EQ(gw_sync_registry(), nullptr);
        EXPECT_EQ(gw_sync_user_list(), nullptr);
        EXPECT_EQ(storage_find("contact_db"), nullptr);
    }
}

TEST(Converter, ArchiveTableNamesAreOnlyNames)
{
    using zq::sq2tools::WriterTable;
    const QString fixtures = zq::fixture::sqlite2FixtureDir();
    const QString old = zq::test::makeTempDir(QStringLiteral("old"));
    const QString made = zq::test::makeTempDir(QStringLiteral("new")) + QStringLiteral("/made");
    ASSERT_TRUE(QFile::copy(
        fixtures + QStringLiteral("/zqsock_dbf_contact.db"), old + QStringLiteral("/zqsock_dbf_contact.db")));
    // An archive table whose name holds a quote, a percent sign and SQL.
    const std::string odd = "x\"; DROP TABLE filter; --%s";
    WriterTable archive;
    archive.name = "archive";
    archive.sql = "CREATE TABLE archive (id INTEGER PRIMARY KEY, archivename VARCHAR(64), tablename VARCHAR(64))";
    archive.columns = 3;
    archive.integerPrimaryKey = 0;
    // The key 7 stands outside the record and the id column itself is null, since SQLite keeps an
    // INTEGER PRIMARY KEY as the row's key. The name is Latin-1, where E4 is "ä", and has to
    // arrive as UTF-8.
    archive.rows = { { 7, { std::nullopt, std::string("M\xe4rz"), odd } } };
    WriterTable data;
    data.name = odd;
    // Inside a quoted identifier a double quote is written twice, so this statement creates a
    // table with exactly the name in odd.
    data.sql
        = "CREATE TABLE \"x\"\"; DROP TABLE filter; --%s\" (id INTEGER, time TIMESTAMP, number TEXT, lineno INTEGER, "
          "line TEXT, linename TEXT, user INTEGER, username TEXT, carrier TEXT, s0 INTEGER, duration INTEGER, costs "
          "FLOAT, ucosts FLOAT, incoming INTEGER, oldflag INTEGER, project_id INTEGER, object_id INTEGER)";
    data.columns = 17;
    for (int i = 1; i <= 3; ++i) {
        // Fills all 17 columns with "1" and then replaces two: column 0 is the id and column 2 the
        // number. The id here is an ordinary column, so it is stored in the record as well as used
        // for the row key.
        std::vector<std::optional<std::string>> row(17, std::string("1"));
        row[0] = std::to_string(i);
        row[2] = std::string("100% 'quoted'");
        data.rows.push_back({ i, row });
    }
    // The table that the odd name would drop if it were ever run as SQL. It can stay empty,
    // because only its existence is checked later.
    WriterTable filter;
    filter.name = "filter";
    filter.sql
        = "CREATE TABLE filter (id INTEGER PRIMARY KEY, owner TEXT, type INTEGER, active INTEGER, p1 TEXT, p2 TEXT, "
          "p3 TEXT, p4 TEXT)";
    filter.columns = 8;
    filter.integerPrimaryKey = 0;
    WriterTable lastId;
    lastId.name = "last_id";
    lastId.sql = "CREATE TABLE last_id (object_id INTEGER PRIMARY KEY, last_id INTEGER)";
    lastId.columns = 2;
    lastId.integerPrimaryKey = 0;
    ASSERT_TRUE(zq::sq2tools::writeSqlite2File(
        (old + QStringLiteral("/zqsock_dbf_bill.db")).toStdString(), { archive, data, filter, lastId }, {}));

    QStringList log;
    ASSERT_EQ(convert(old, made, CONVERT_LAYOUT_FLAT, &log), 0) << log.join('\n').toStdString();
    const QString bill = made + QStringLiteral("/dbf4_bill.db");
    // Still there after the conversion, so the name was quoted wherever it went into a statement.
    EXPECT_EQ(one(bill, "SELECT count(*) FROM sqlite_master WHERE name = 'filter'"), QStringLiteral("1"));
    EXPECT_EQ(one(bill, "SELECT id, archivename FROM archive WHERE tablename = 'x\"; DROP TABLE filter; --%s'"),
        QStringLiteral("7|M\u00e4rz"));
    // Three rows with an unchanged number show that percent signs and quotes in the data survive
    // as well as those in the table name.
    EXPECT_EQ(one(bill, "SELECT count(*), min(number) FROM \"x\"\"; DROP TABLE filter; --%s\""),
        QStringLiteral("3|100% 'quoted'"));
    // The indexes carry the table's name as a prefix. In LIKE an underscore matches any character,
    // so it is escaped to demand a real one; the percent signs remain wildcards, which also match
    // the literal one in the name.
    EXPECT_EQ(
        one(bill,
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'x\"; DROP TABLE filter; --%s' "
            "AND name LIKE 'x\"; DROP TABLE filter; --%s\\_%' ESCAPE '\\'"),
        QStringLiteral("4"));
    EXPECT_EQ(gw_sync_registry(), nullptr);
    EXPECT_EQ(storage_find("contact_db"), nullptr);
}

// Descriptors this process holds open.
int openFileCount()
{
    // Listing the folder takes a descriptor itself, and "." and ".." are counted too. The number
    // is therefore too high by the same amount on each call, and only the difference between two
    // calls means something.
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    int n = 0;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// A failure in any step, with its transaction open, leaves no file open,
// no journal and nothing installed, and the next conversion runs clean.
TEST(Converter, EachFailingStepLeavesNothingBehind)
{
    const QString fixtures = zq::fixture::sqlite2FixtureDir();
    struct Case
    {
        const char *contacts;
        const char *bill;
        const char *lastLine;
    };
    // Ordered so that the complete run comes last, in a process where three conversions have
    // already failed. The third case passes a contact database off as the call data: it opens as a
    // database but has no archive table, so the failure comes from a query and not from opening.
    const Case cases[] = {
        { "damaged_truncated.db", "zqsock_dbf_bill.db", "SQLITE2: database disk image is malformed" },
        { "zqsock_dbf_contact.db", "damaged_magic.db", "fatal sqlite error: file is encrypted or is not a database" },
        { "zqsock_dbf_contact.db", "zqsock_dbf_contact.db", "SQLITE2: no such table: archive" },
        { "zqsock_dbf_contact.db", "zqsock_dbf_bill.db", "*** ok" },
    };
    // Taken once before the loop, so a descriptor leaked by any case also shows in the cases after
    // it.
    const int before = openFileCount();
    for (const Case &c : cases) {
        const QString old = zq::test::makeTempDir(QStringLiteral("old"));
        const QString made = zq::test::makeTempDir(QStringLiteral("new")) + QStringLiteral("/made");
        ASSERT_TRUE(QFile::copy(
            fixtures + QLatin1Char('/') + QLatin1String(c.contacts), old + QStringLiteral("/zqsock_dbf_contact.db")));
        ASSERT_TRUE(QFile::copy(
            fixtures + QLatin1Char('/') + QLatin1String(c.bill), old + QStringLiteral("/zqsock_dbf_bill.db")));
        QStringList log;
        // The expected last line also decides which outcome is expected, so the table needs no
        // separate flag.
        const bool ok = std::strcmp(c.lastLine, "*** ok") == 0;
        EXPECT_EQ(convert(old, made, CONVERT_LAYOUT_FLAT, &log), ok ? 0 : 1) << c.contacts << ' ' << c.bill;
        EXPECT_EQ(log.last(), QString::fromLatin1(c.lastLine));
        EXPECT_EQ(openFileCount(), before) << c.contacts << ' ' << c.bill;
        // Listing a folder that does not exist gives an empty list, so this also holds for a run
        // that stopped before creating anything.
        EXPECT_EQ(QDir(made).entryList({ QStringLiteral("*-journal") }, QDir::Files), QStringList()) << c.bill;
        EXPECT_EQ(gw_sync_registry(), nullptr);
        EXPECT_EQ(gw_sync_user_list(), nullptr);
        EXPECT_EQ(storage_find("contact_db"), nullptr);
        if (!ok)
            continue;
        EXPECT_EQ(
            one(made + QStringLiteral("/dbf4_contact.db"), "SELECT count(*) FROM contact"), QStringLiteral("593"));
        EXPECT_EQ(one(made + QStringLiteral("/dbf4_bill.db"), "SELECT last_id FROM last_id WHERE object_id = 0"),
            QStringLiteral("950"));
    }
}

TEST(Converter, LatinTextsOfAnyLengthAndTheNoteBody)
{
    EXPECT_EQ(convert_latin1(nullptr), nullptr);
    // Each of the 5000 bytes becomes two in UTF-8, so the result has 10000 bytes; a fixed buffer
    // sized for short names would cut it off.
    const std::string longText(5000, '\xe4');
    const char *utf8 = convert_latin1(longText.c_str());
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8), QString::fromLatin1(longText.c_str()).toStdString());
    struct Case
    {
        const char *body;
        const char *html;
    };
    // A newline becomes a break, and a line starting with "*** " becomes an empty paragraph, a
    // rule and a bold paragraph. The newlines before and after such a line still give their own
    // breaks. Markup characters are escaped in headings too, a carriage return passes through
    // unchanged, and an empty note still gives the surrounding tags.
    const Case cases[] = {
        { "Shopping\nmilk", "<html><body>Shopping<br/>milk</body></html>" },
        { "a\n*** Head\nb",
            "<html><body>a<br/><p "
            "style=\"-qt-paragraph-type:empty;\"></p><hr/><p><b>Head</b></p><br/>b</body></html>" },
        { "a < b, Tom & Jerry, <Enter>", "<html><body>a &lt; b, Tom &amp; Jerry, &lt;Enter&gt;</body></html>" },
        { "*** <x>",
            "<html><body><p style=\"-qt-paragraph-type:empty;\"></p><hr/><p><b>&lt;x&gt;</b></p></body></html>" },
        { "", "<html><body></body></html>" },
        { "x\r\ny", "<html><body>x\r<br/>y</body></html>" },
    };
    for (const Case &c : cases) {
        // Each case gets its own string, so the exact comparison sees the output of one body only.
        safe_string *out = safe_string_new(64, 64);
        ASSERT_TRUE(convert_note_html(c.body, out));
        EXPECT_STREQ(safe_string_text(out), c.html) << c.body;
        safe_string_free(out);
    }
}

} // namespace
