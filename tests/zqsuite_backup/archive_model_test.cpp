// The archive model on generated archive folders: listing, sorting, status
// texts, integrity checks against the sqlite3 shell, completeness, deletion.
#include "qstring_print.h"
#include "zqsuite_backup/archive_model.h"

#include "archive_fixture.h"
#include "db_report.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zq::fixture::ArchiveLayout;
using zq::fixture::captureStdout;
using zq::fixture::shellIntegrityCheck;

// Archive folders are generated below a temporary base folder, an ArchiveModel is pointed at it,
// and its rows, return values, signals, printed lines and the files left on disk are compared with
// what is expected. The usual path is layout() to describe an archive, makeBase() to write it,
// loadList() to turn folders into rows, and entryAt() to pick the entry to check, delete or
// convert. A changed status shows in the rows after another loadList(). Signal spies are attached
// before the call they watch. For damaged SQLite 3 files the expected problem lines come from the
// sqlite3 shell, not from the model.
QString db(const char *name) { return QString::fromLatin1(name); }

// Sets only the three texts; the callers add the database lists and switch "version.ini" or
// "backup.xml" off where a case needs it.
ArchiveLayout layout(const char *folder, const char *version, const char *check)
{
    ArchiveLayout s;
    s.folder = QString::fromLatin1(folder);
    s.version = QString::fromLatin1(version);
    s.check = QString::fromLatin1(check);
    return s;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. A failed write is therefore reported, and the test goes on with the
// folder as it is.
QString makeBase(const QList<ArchiveLayout> &layouts)
{
    const QString base = zq::test::makeTempDir(QStringLiteral("archives"));
    for (const ArchiveLayout &s : layouts)
        EXPECT_TRUE(zq::fixture::writeArchive(base, s)) << s.folder.toStdString();
    return base;
}

// Takes the display text of the four columns: date, server, version and status.
QStringList row(const QAbstractItemModel &m, int r)
{
    QStringList cells;
    for (int c = 0; c < 4; ++c)
        cells << m.index(r, c).data().toString();
    return cells;
}

// Keeps only the first argument of each recorded signal, in the order of emission. The tests read
// further arguments from the spy itself.
QStringList messages(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).toString();
    return out;
}

// A missing key or file gives an empty string, so a comparison with a non-empty text also proves
// that the key was written.
QString iniValue(const QString &dir, const char *key)
{
    return QSettings(dir + QStringLiteral("/version.ini"), QSettings::IniFormat)
        .value(QString::fromLatin1(key))
        .toString();
}

TEST(ArchiveModel, ListsArchivesNewestFirstWithTheirTexts)
{
    QList<ArchiveLayout> layouts = zq::fixture::demoArchives();
    ArchiveLayout noIni = layout("2026-12-22--10-00@nover", "", "");
    noIni.versionIni = false;
    noIni.goodDbs = QStringList { db("dbf4_call_history.db") };
    // The name ending in '@' still counts as an archive, with an empty server text, and its
    // unknown check word shows as "?". "backup-2014" does not have the form of an archive name and
    // gets no row.
    layouts << noIni << layout("2026-12-23--10-00@", "4.4.1", "weird") << layout("backup-2014", "4.4.1", "ok")
            << layout(".2026-12-24--10-00@hidden", "4.2.0", "ok");
    const QString base = makeBase(layouts);
    // Neither a plain file nor a link to an archive is an archive.
    zq::test::writeFile(base + QStringLiteral("/2026-12-25--10-00@file"), "x");
    QFile::link(
        base + QStringLiteral("/2026-12-18--09-05@pbx.example"), base + QStringLiteral("/2026-12-26--10-00@link"));

    ArchiveModel model(nullptr, base);
    model.loadList();
    // The order is that of the folder names, descending. The hidden folder comes last in spite of
    // its late date, because '.' sorts before the digits.
    const QList<QStringList> expected {
        { "2026-12-23 10:00", "", "4.4.1", "?" },
        // Without "version.ini": a backup that never completed.
        { "2026-12-22 10:00", "nover", "", "archive_broken" },
        { "2026-12-21 07:15", "pbx.example", "-", "archive_broken" },
        { "2026-12-20 08:00 (1)", "10.0.0.7", "4.10.0", "?" },
        { "2026-12-19 17:30", "pbx.example", "4.4.42", "archive_broken" },
        { "2026-12-18 09:05", "pbx.example", "4.4.42", "archive_ok" },
        { "2013-05-02 12:45", "oldpbx", "", "archive_broken" },
        { ".2026-12-24 10:00", "hidden", "4.2.0", "archive_ok" },
    };
    // The count has to match before the loop, which takes an expected row for each index.
    ASSERT_EQ(model.rowCount(), expected.size());
    for (int r = 0; r < expected.size(); ++r)
        EXPECT_EQ(row(model, r), expected.at(r)) << "row " << r;
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("archive_date"));
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("archive_status"));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model.index(0, 1).data(Qt::TextAlignmentRole).toInt(), 129);
    EXPECT_FALSE(model.index(0, 1).data(Qt::ToolTipRole).isValid());
    // The list is flat: a row used as a parent has no children.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

    // Half archives are never offered for conversion.
    const ArchiveEntry old = model.entryAt(6);
    EXPECT_FALSE(old.isConvertible());
    // Row 5 is the intact 4.4.42 archive, so being complete does not make an entry convertible
    // either. An index past the end gives an invalid entry instead of a failure.
    EXPECT_FALSE(model.entryAt(5).isConvertible());
    EXPECT_FALSE(model.entryAt(99).isValid());
}

TEST(ArchiveModel, MissingOrEmptyBaseFolderGivesNoRows)
{
    // The first folder does not exist, the second exists but is empty; both must look the same to
    // the caller.
    for (const QString &base : { zq::test::makeTempDir() + QStringLiteral("/absent"), zq::test::makeTempDir() }) {
        ArchiveModel model(nullptr, base);
        model.loadList();
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_FALSE(model.hasEntries());
    }
}

TEST(ArchiveModel, SortRoleOrdersVersionsByNumber)
{
    const QString base = makeBase({ layout("2026-01-01--10-00@a", "4.4.42", "ok"),
        layout("2026-01-02--10-00@b", "4.10.0", "ok"), layout("2026-01-03--10-00@c", "4.9.1", "ok") });
    ArchiveModel model(nullptr, base);
    model.loadList();
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Sorting by the display text would compare character by character and put "4.10.0" below
    // "4.4.42", since '1' is less than '4'. The model's own role makes the proxy compare 10, 9 and
    // 4 as numbers.
    proxy.setSortRole(ArchiveModel::SortRole);
    proxy.sort(2, Qt::DescendingOrder);
    QStringList versions;
    for (int r = 0; r < proxy.rowCount(); ++r)
        versions << proxy.index(r, 2).data().toString();
    EXPECT_EQ(versions, (QStringList { "4.10.0", "4.9.1", "4.4.42" }));
    // Ascending by date brings the oldest archive, the one from server "a", to the top.
    proxy.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(proxy.index(0, 1).data().toString(), QStringLiteral("a"));
}

// One archive to be checked: which files are written intact, damaged or empty, whether
// "version.ini" exists, and the result expected of checkDatabases(). A version starting with "3."
// selects the check for the previous generation, for which even the files listed as good are
// expected to be reported broken.
struct CheckCase
{
    const char *name;
    QStringList good, damaged, empty;
    bool versionIni;
    const char *version;
    bool passes;
};

class ArchiveCheck : public ::testing::TestWithParam<CheckCase>
{
};

// Gives the two path-carrying progress keys a "%1" placeholder.
class PathTexts : public QTranslator
{
public:
    QString translate(const char *context, const char *key, const char *, int) const override
    {
        const QByteArray k(key);
        if (qstrcmp(context, "ArchiveModel") == 0 && (k == "archive_database_check" || k == "vacuum_database"))
            return QString::fromLatin1(k) + QStringLiteral(" %1");
        // A null string means "no translation here", so Qt falls back to the key itself. That is
        // why the other messages can be compared as bare keys.
        return QString();
    }
    // A QTranslator that has loaded no file calls itself empty; this one makes its texts in code
    // and has to say otherwise.
    bool isEmpty() const override { return false; }
};

TEST_P(ArchiveCheck, ChecksEachDatabaseAndRecordsTheResult)
{
    // Inline, and started early (as while a backup still arrives): the same
    // report either way.
    for (const bool early : { false, true }) {
        SCOPED_TRACE(early ? "started early" : "inline");
        const CheckCase &c = GetParam();
        // Each pass writes a fresh archive, because the check records a status and compacts the
        // databases, and the second pass must not start from the first one's results.
        ArchiveLayout s = layout("2026-02-02--10-00@pbx", c.version, "");
        s.versionIni = c.versionIni;
        s.goodDbs = c.good;
        s.damagedDbs = c.damaged;
        s.emptyFiles = c.empty;
        const QString base = makeBase({ s });
        const QString dir = base + QLatin1Char('/') + s.folder;

        // The shell's verdict on each damaged file, before anything touches it.
        QStringList shellProblems;
        // Per database the problem lines of its report, sorted by file.
        QList<QStringList> shellReports;
        // An empty file is judged broken but prints no problem line, so it adds an empty report
        // just as an intact file does.
        for (const QString &name : c.good + c.empty)
            shellReports << QStringList();
        // The shell has to be asked first because checkDatabases() also compacts the files it
        // finds broken, and a rewritten file may no longer show the same problems. The tab is
        // added because the model prints its problem lines indented.
        for (const QString &name : c.damaged) {
            QStringList report;
            for (const QString &line : shellIntegrityCheck(dir + QLatin1Char('/') + name))
                report << QLatin1Char('\t') + line;
            shellProblems << report;
            shellReports << report;
        }
        // Sorted because checks started early may finish in another order than the files are
        // listed; the printed reports are sorted the same way below.
        std::sort(shellReports.begin(), shellReports.end());

        // Texts with the placeholder, as a real table has them.
        PathTexts texts;
        // The destructor of QTranslator removes it from the application, so the texts end with
        // this pass and later tests see bare keys again.
        QCoreApplication::installTranslator(&texts);
        ArchiveModel model(nullptr, base);
        model.loadList();
        ASSERT_EQ(model.rowCount(), 1);
        ArchiveEntry entry = model.entryAt(0);
        const bool previous = entry.version().startsWith(QLatin1String("3."));
        QSignalSpy progress(&model, &ArchiveModel::progressChanged);
        // Starts as the opposite of the expected value, so the comparison fails if the lambda
        // never stores a result.
        bool result = !c.passes;
        const QStringList out = captureStdout([&] {
            // The early start lies inside the capture as well, so that lines printed before
            // checkDatabases() is called are not lost. Archives of the previous generation are
            // checked without it in both passes.
            if (early && !previous)
                for (const QString &name : QDir(dir).entryList({ QStringLiteral("*.db") }, QDir::Files))
                    model.prepareDatabaseCheck(dir + QLatin1Char('/') + name);
            result = model.checkDatabases(entry, true);
        });
        EXPECT_EQ(result, c.passes);

        // Files in case-insensitive name order; every line leaves the bar alone.
        QStringList names = c.good + c.damaged + c.empty;
        std::sort(names.begin(), names.end(),
            [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        // Each database gives a line for the check and one for its result; outside the previous
        // generation two more follow for the compaction, which is expected to succeed even on a
        // damaged or empty file.
        QStringList want;
        for (const QString &name : names) {
            const bool good = c.good.contains(name) && !previous;
            want << QStringLiteral("archive_database_check")
                 << (good ? "archive_database_ok" : "archive_database_broken");
            if (!previous)
                want << QStringLiteral("vacuum_database") << QStringLiteral("vacuum_database_ok");
        }
        QStringList got = messages(progress);
        // With four messages per database, i / 4 is the index of the file: messages 4 and 6 are
        // the check and compaction lines of names[1]. For the previous generation there are two
        // messages per file, hence the other divisor. The size test keeps surplus messages from
        // reading past the end of the expected list, so they show up in the comparison instead.
        for (int i = 0; i < got.size(); ++i) {
            // The check and compaction lines name the database's absolute path.
            if (i < want.size()
                && (want[i] == QLatin1String("archive_database_check") || want[i] == QLatin1String("vacuum_database")))
                want[i] += QLatin1Char(' ')
                    + QFileInfo(dir + QLatin1Char('/') + names.at(i / (previous ? 2 : 4))).absoluteFilePath();
        }
        EXPECT_EQ(got, want);
        for (const QList<QVariant> &args : progress)
            EXPECT_EQ(args.at(1).toInt(), -1);

        // The damaged file's problem lines are exactly the shell's.
        QStringList printedProblems;
        for (const QString &line : out)
            if (line.startsWith(QLatin1Char('\t')) && line != QLatin1String("\tok"))
                printedProblems << line;
        printedProblems.sort();
        shellProblems.sort();
        EXPECT_EQ(printedProblems, shellProblems);
        // Checks started early run side by side, yet each database's report
        // stays in one piece: from its db_check line to its isok line.
        if (!previous) {
            QList<QStringList> reports;
            // The flag is true between a "db_check" line and the next "isok: " line. An intact
            // database gives the lines db_check, "\tok", isok and so leaves an empty list,
            // matching the one put into shellReports. The previous generation is excepted because
            // its check prints no isok line.
            bool open = false;
            for (const QString &line : out) {
                if (line == QLatin1String("db_check")) {
                    EXPECT_FALSE(open) << "a report begins inside another";
                    open = true;
                    reports << QStringList();
                } else if (line.startsWith(QLatin1String("isok: "))) {
                    EXPECT_TRUE(open);
                    open = false;
                } else if (open && line.startsWith(QLatin1Char('\t')) && line != QLatin1String("\tok")) {
                    reports.last() << line;
                }
            }
            std::sort(reports.begin(), reports.end());
            EXPECT_EQ(reports, shellReports);
        }

        if (c.versionIni) {
            EXPECT_EQ(iniValue(dir, "status/check"), c.passes ? QStringLiteral("ok") : QStringLiteral("broken"));
        } else {
            // Recording the result must not create "version.ini", since its absence is what marks
            // a backup that never completed.
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/version.ini")));
        }
        if (c.versionIni) {
            // Writing the status must leave the other keys of the file as they were.
            EXPECT_EQ(iniValue(dir, "server/version"), QString::fromLatin1(c.version));
        }
    }
}

// The lambda turns the first member into the test's name, so these names must be unique and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Archives, ArchiveCheck,
    ::testing::Values(CheckCase { "good", { "dbf4_contact.db", "Dbf4_bill.db", "dbf4_call_history.db" }, {}, {}, true,
                          "4.4.42", true },
        CheckCase { "damaged_index", { "dbf4_call_history.db" }, { "dbf4_contact.db" }, {}, true, "4.4.42", false },
        CheckCase { "two_damaged", { "dbf4_call_history.db" }, { "dbf4_contact.db", "Dbf4_bill.db", "dbf4_calls.db" },
            {}, true, "4.4.42", false },
        CheckCase { "empty_file", { "dbf4_contact.db" }, {}, { "dbf4_call_history.db" }, true, "4.4.42", false },
        CheckCase { "no_version_ini", { "dbf4_call_history.db" }, { "dbf4_contact.db" }, {}, false, "", false },
        CheckCase { "previous_generation", { "zqsock_dbf_contact.db" }, {}, {}, true, "3.2.1", false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ArchiveModel, PreviousGenerationArchiveFromMkarchivesIsCheckedWithTheSqlite2Check)
{
    const QString base = zq::test::makeTempDir(QStringLiteral("mkarchives"));
    QProcess mk;
    mk.start(zq::test::testsDir() + QStringLiteral("/mkarchives"), { base });
    // The three checks tell apart a program that did not start or finish within 60 seconds, one
    // that crashed, and one that ended with an error, whose standard error is then shown.
    ASSERT_TRUE(mk.waitForFinished(60000));
    ASSERT_EQ(mk.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(mk.exitCode(), 0) << mk.readAllStandardError().constData();

    ArchiveModel model(nullptr, base);
    model.loadList();
    // The row is looked up by folder name because the program may write other archives too; -1
    // stays if the folder is not listed and stops the test.
    int row = -1;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.entryAt(r).folder() == QLatin1String("2014-03-10--08-30@oldpbx"))
            row = r;
    ASSERT_GE(row, 0);
    ArchiveEntry entry = model.entryAt(row);
    EXPECT_EQ(entry.version(), QStringLiteral("3.2.1"));
    const QString dir = base + QStringLiteral("/2014-03-10--08-30@oldpbx");

    QSignalSpy progress(&model, &ArchiveModel::progressChanged);
    // Starts as true, so the false expected below can only come from the check.
    bool result = true;
    const QStringList out = captureStdout([&] { result = model.checkDatabases(entry, true); });
    EXPECT_FALSE(result);
    // Case-insensitive name order; SQLite 2 files are never compacted.
    // Without a table the lines still name their database.
    const QString check = QStringLiteral("archive_database_check ") + dir + QLatin1Char('/');
    EXPECT_EQ(messages(progress),
        (QStringList { check + "zqsock_dbf_bill.db", "archive_database_ok", check + "zqsock_dbf_contact.db",
            "archive_database_ok", check + "zqsock_dbf_contact_damaged.db", "archive_database_broken" }));
    EXPECT_EQ(iniValue(dir, "status/check"), QStringLiteral("broken"));
    EXPECT_EQ(iniValue(dir, "server/version"), QStringLiteral("3.2.1"));
    // Two intact files, then the damaged copy's loop reported, not followed.
    ASSERT_GE(out.size(), 7);
    EXPECT_EQ(out.mid(0, 4), (QStringList { "db_check", "\tok", "db_check", "\tok" }));
    EXPECT_EQ(out.at(4), QStringLiteral("db_check"));
    EXPECT_EQ(out.at(5), QStringLiteral("\t*** in database main ***"));
    EXPECT_EQ(out.at(6), QStringLiteral("On page 1278 cell 0: 2nd reference to page 15"));
    // The archive is evidence: its databases are the fixtures' bytes still.
    const QString fixtures = zq::fixture::sqlite2FixtureDir();
    EXPECT_EQ(zq::test::readFile(dir + QStringLiteral("/zqsock_dbf_contact_damaged.db")),
        zq::test::readFile(fixtures + QStringLiteral("/damaged_cycle.db")));
    EXPECT_EQ(zq::test::readFile(dir + QStringLiteral("/zqsock_dbf_bill.db")),
        zq::test::readFile(fixtures + QStringLiteral("/zqsock_dbf_bill.db")));
    // The list is read again so that the status column shows what the check wrote to
    // "version.ini". The row number still holds because no folder was added or removed.
    model.loadList();
    EXPECT_EQ(model.index(row, 3).data().toString(), QStringLiteral("archive_broken"));
}

TEST(ArchiveModel, ChecksTheNamedFilesForCompleteness)
{
    // The files in "written" exist, those in "missing" are only named in the archive's list. A
    // missing database makes the archive incomplete, but a missing "-journal" file does not.
    struct Case
    {
        const char *name;
        QStringList written, missing;
        bool passes;
    } cases[] = {
        { "complete", { "dbf4_contact.db", "._users.xml" }, {}, true },
        { "missing_file", { "dbf4_contact.db" }, { "dbf4_call_history.db" }, false },
        { "missing_journal", { "dbf4_contact.db" }, { "dbf4_contact.db-journal" }, true },
    };
    for (const Case &c : cases) {
        ArchiveLayout s = layout("2026-03-03--10-00@pbx", "4.4.42", "ok");
        s.goodDbs = c.written;
        s.listedMissing = c.missing;
        ArchiveModel model(nullptr, makeBase({ s }));
        model.loadList();
        ArchiveEntry entry = model.entryAt(0);
        QSignalSpy errors(&model, &ArchiveModel::error);
        EXPECT_EQ(model.checkArchive(entry), c.passes) << c.name;
        // An incomplete archive is told by the return value alone; the error signal is kept for a
        // list that cannot be read.
        EXPECT_EQ(errors.size(), 0) << c.name;
    }
}

TEST(ArchiveModel, UnreadableOrBadArchiveListIsAFatalError)
{
    for (const bool garbled : { false, true }) {
        ArchiveLayout s = layout("2026-03-03--10-00@pbx", "4.4.42", "ok");
        // In the first pass the list is left out altogether; in the second it exists and is then
        // overwritten with XML that breaks off inside a tag.
        s.backupXml = garbled;
        const QString base = makeBase({ s });
        const QString xml = base + QLatin1Char('/') + s.folder + QStringLiteral("/backup.xml");
        if (garbled)
            zq::test::writeFile(xml, "<backup><file name=");
        ArchiveModel model(nullptr, base);
        model.loadList();
        ArchiveEntry entry = model.entryAt(0);
        QSignalSpy errors(&model, &ArchiveModel::error);
        EXPECT_FALSE(model.checkArchive(entry));
        // Exactly one error must arrive before its arguments are read: the text, an empty second
        // text and the flag for a fatal error. Only the failure to open names the file's path.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString(),
            garbled ? QStringLiteral("prot_err_xml_parse") : QStringLiteral("prot_err_open_backup ") + xml);
        EXPECT_EQ(errors.at(0).at(1).toString(), QString());
        EXPECT_TRUE(errors.at(0).at(2).toBool());
    }
}

TEST(ArchiveModel, DeleteRemovesTheNamedFilesAndTheFolder)
{
    // The folder can go only when nothing is left in it. A conversion log is not in the list, so
    // it stays and rmdir fails, while an "incoming-2.part" file is removed although it is not
    // listed either. Without a list the error is reported, yet an empty folder is still removed.
    struct Case
    {
        const char *name;
        const char *extra; // a file not named in "backup.xml", or null
        bool backupXml;
        const char *report;
        bool folderGone;
    } cases[] = {
        { "plain", nullptr, true, "prot_ok", true },
        { "converted", "convert_4.log", true, "prot_err_rmdir", false },
        { "no_list_empty_folder", nullptr, false, "prot_err_open_backup", true },
        // A backup that died in mid-transfer left its temporary file.
        { "unfinished_backup", "incoming-2.part", true, "prot_ok", true },
    };
    for (const Case &c : cases) {
        ArchiveLayout s = layout("2026-04-04--10-00@pbx", "4.4.42", "ok");
        s.backupXml = c.backupXml;
        // Without the list, "version.ini" and the databases are left out too, so that the folder
        // is really empty.
        s.versionIni = c.backupXml;
        if (c.backupXml)
            s.goodDbs = QStringList { db("dbf4_contact.db"), db("._users.xml") };
        const QString base = makeBase({ s });
        const QString dir = base + QLatin1Char('/') + s.folder;
        if (c.extra)
            zq::test::writeFile(dir + QLatin1Char('/') + QLatin1String(c.extra), "*** log\n");
        ArchiveModel model(nullptr, base);
        model.loadList();
        ArchiveEntry entry = model.entryAt(0);
        QSignalSpy finished(&model, &ArchiveModel::progressFinished);
        QSignalSpy errors(&model, &ArchiveModel::error);
        model.deleteBackup(entry);
        // Both signals are joined to prove that a deletion ends with exactly one report, either
        // finished or error. Only the start of the text is compared, since an error may carry more
        // after its key.
        const QStringList reports = messages(finished) + messages(errors);
        ASSERT_EQ(reports.size(), 1) << c.name;
        EXPECT_TRUE(reports.at(0).startsWith(QString::fromLatin1(c.report))) << c.name;
        EXPECT_EQ(!QFileInfo::exists(dir), c.folderGone) << c.name;
        if (!c.folderGone) {
            // Only the log remains, so the databases, "backup.xml" and "version.ini" were deleted
            // before the folder's removal failed.
            EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList { QStringLiteral("convert_4.log") }) << c.name;
        }
    }
}

TEST(ArchiveModel, FailedConversionIsReportedInItsLogAndAddsNoArchive)
{
    ArchiveLayout s = layout("2013-05-02--12-45@oldpbx", "3.0.0", "");
    // An empty file stands in for the old database: the entry counts as convertible by its
    // version, but there is nothing in it to convert.
    s.emptyFiles = QStringList { db("zqsock_dbf_contact.db") };
    const QString base = makeBase({ s });
    ArchiveModel model(nullptr, base);
    model.loadList();
    ASSERT_TRUE(model.entryAt(0).isConvertible());
    // The return value is true even though the conversion fails; the failure shows in the log's
    // "*** " line and in the unchanged number of rows.
    EXPECT_TRUE(model.convert(model.entryAt(0)));
    EXPECT_TRUE(
        zq::test::readFile(base + QLatin1Char('/') + s.folder + QStringLiteral("/convert_4.log")).startsWith("*** "));
    model.loadList();
    EXPECT_EQ(model.rowCount(), 1);
}

TEST(ArchiveModel, CompactionNeverCreatesADatabase)
{
    const QString path = zq::test::makeTempDir() + QStringLiteral("/gone.db");
    ArchiveModel model(nullptr, zq::test::makeTempDir());
    // SQLite by default creates a database that does not exist when it is opened, so a wrong path
    // must fail and leave no file. The same path works once a database is there.
    EXPECT_FALSE(model.vacuumDatabase(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(zq::fixture::writeGoodDatabase(path));
    EXPECT_TRUE(model.vacuumDatabase(path));
}

namespace {

QString sqlite3Shell(const QString &path, const QString &sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { path, sql });
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// The compacted database replaces the file whole: smaller, the same rows and
// settings, the owner's alone, and nothing left beside it.
TEST(ArchiveModel, CompactionKeepsTheDatabaseAndFreesItsPages)
{
    const QString dir = zq::test::makeTempDir();
    const QString path = dir + QStringLiteral("/dbf4_contact.db");
    // The page size is set before the first table because it is fixed once the database has
    // content. Of the rows 1 to 2000 only the multiples of 3 survive: 666 rows, 3 to 1998, with
    // the sum 3 * (666 * 667 / 2) = 666333 and 666 * 300 = 199800 bytes of blobs.
    const QString setUp
        = QStringLiteral("pragma page_size=1024; pragma user_version=7; create table t(a, b); "
                         "with recursive n(i) as (select 1 union all select i+1 from n where i<2000) "
                         "insert into t select i, randomblob(300) from n; delete from t where a % 3 <> 0;");
    sqlite3Shell(path, setUp);
    // Set explicitly, since the shell creates the file with whatever the umask allows; the mode is
    // compared again after the compaction.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    const QString rows = sqlite3Shell(path, QStringLiteral("select count(*), sum(a), sum(length(b)) from t"));
    ASSERT_EQ(rows, QStringLiteral("666|666333|199800"));
    const qint64 before = QFileInfo(path).size();
    ArchiveModel model(nullptr, dir);
    ASSERT_TRUE(model.vacuumDatabase(path));
    // A third of the rows is left, so a file that was really repacked ends well below half its
    // size.
    EXPECT_LT(QFileInfo(path).size(), before / 2);
    EXPECT_EQ(sqlite3Shell(path, QStringLiteral("select count(*), sum(a), sum(length(b)) from t")), rows);
    EXPECT_EQ(sqlite3Shell(path, QStringLiteral("pragma page_size; pragma user_version; pragma integrity_check")),
        QStringLiteral("1024\n7\nok"));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask cuts off the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList { QStringLiteral("dbf4_contact.db") });
    EXPECT_EQ(sqlite3Shell(path, QStringLiteral("pragma journal_mode")), QStringLiteral("delete"));

    // A WAL database stays one.
    const QString walPath = dir + QStringLiteral("/dbf4_wal.db");
    // The WAL setting is stored in the database file, so a replacement written without it would
    // silently fall back to another journal mode.
    ASSERT_TRUE(zq::fixture::writeWalDatabase(walPath));
    const QString walRows = sqlite3Shell(walPath, QStringLiteral("select count(*) from names"));
    ASSERT_TRUE(model.vacuumDatabase(walPath));
    EXPECT_EQ(sqlite3Shell(walPath, QStringLiteral("pragma journal_mode; select count(*) from names")),
        QStringLiteral("wal\n") + walRows);
    // Only the database itself is removed here, so the listing also proves that no "-wal" or
    // "-shm" file stayed behind.
    QFile::remove(walPath);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList { QStringLiteral("dbf4_contact.db") });

    // A database that may not be written is left as it is (root writes it
    // anyway).
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    // This part comes last because the return ends the whole test for a user who can write the
    // file in spite of its mode.
    if (::access(QFile::encodeName(path).constData(), W_OK) == 0)
        return;
    const QByteArray bytes = zq::test::readFile(path);
    EXPECT_FALSE(model.vacuumDatabase(path));
    // The bytes are compared, not just the rows, so even a harmless rewrite would be noticed; the
    // listing shows that the failed attempt left no temporary file.
    EXPECT_EQ(zq::test::readFile(path), bytes);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList { QStringLiteral("dbf4_contact.db") });
}

} // namespace
