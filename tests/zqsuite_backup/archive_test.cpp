// Archive folder names, versions, flattened names and the archive files.
#include "tests/support/test_env.h"
#include "zqsuite_backup/archive_entry.h"
#include "zqsuite_backup/archive_files.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zq::backup;

// Everything before the first '@' is read for the date and everything after it is the host, so
// "2014-03-07--09-05@a@b" gives the host "a@b". A date part that does not fit leaves only the date
// text empty: "2014-03--09@h" still yields the host "h".
TEST(ArchiveEntry, FromFolderName)
{
    struct Row
    {
        const char *folder;
        const char *date;
        const char *host;
    };
    // One number after the minute is shown in brackets, "-2" becoming " (2)". Two of them, as in
    // "-1-7", are dropped and the plain date and time remain.
    const Row rows[] = {
        { "2014-03-07--09-05@pbx", "2014-03-07 09:05", "pbx" },
        { "2014-03-07--09-05-2@pbx", "2014-03-07 09:05 (2)", "pbx" },
        { "2014-03-07--09-05@", "2014-03-07 09:05", "" },
        { "2014-03-07--09-05@a@b", "2014-03-07 09:05", "a@b" },
        { "2014-03-07--09-05-1-7@h", "2014-03-07 09:05", "h" },
        { "2014-03--09@h", "", "h" },
        { "nothing", "", "" },
    };
    for (const Row &r : rows) {
        const ArchiveEntry e = ArchiveEntry::fromFolderName(QString::fromUtf8(r.folder));
        // Even "nothing" makes a valid entry that keeps its folder name; the default-constructed
        // entry further down is the invalid one.
        EXPECT_TRUE(e.isValid()) << r.folder;
        EXPECT_EQ(e.folder(), QString::fromUtf8(r.folder));
        EXPECT_EQ(e.dateText(), QString::fromUtf8(r.date)) << r.folder;
        EXPECT_EQ(e.host(), QString::fromUtf8(r.host)) << r.folder;
        EXPECT_TRUE(e.version().isEmpty());
        EXPECT_FALSE(e.hasBackupXml() || e.isConvertible());
        EXPECT_EQ(e.checkStatus() + e.versionNumber(), 0);
    }
    const ArchiveEntry empty;
    EXPECT_FALSE(empty.isValid() || empty.hasBackupXml() || empty.isConvertible());
    EXPECT_TRUE(empty.folder().isEmpty() && empty.host().isEmpty() && empty.version().isEmpty());
}

// The number is major * 10000 + minor * 100 + patch: "4.4.42" gives 40000 + 400 + 42 = 40442, and
// "4.10.0" ranks above it with 41000.
TEST(ArchiveEntry, VersionNumber)
{
    struct Row
    {
        const char *version;
        int before;
        int after;
    };
    const Row rows[] = {
        { "4.4.42", 0, 40442 },
        { "4.10.0", 0, 41000 },
        { "3.2.1", 0, 30201 },
        { "4.x.2", 0, 40002 },
        { "4.4", 77, 77 },
        { "4.4.42.1", 77, 77 },
        { "", 77, 77 },
        { "..", 77, 0 },
        { "4294967296.0.0", 5, 0 },
    };
    for (const Row &r : rows) {
        ArchiveEntry e = ArchiveEntry::fromFolderName(QStringLiteral("x"));
        // "0.0.77" sets the number to 77 first. With a fresh entry, whose number is 0, a kept
        // number could not be told from a newly computed 0.
        if (r.before) {
            e.setVersion(QStringLiteral("0.0.%1").arg(r.before));
        }
        e.setVersion(QString::fromUtf8(r.version));
        EXPECT_EQ(e.version(), QString::fromUtf8(r.version));
        EXPECT_EQ(e.versionNumber(), r.after) << r.version;
    }
}

TEST(ArchiveEntry, VersionCompatibility)
{
    struct Row
    {
        const char *archive;
        const char *server;
        bool compatible;
    };
    // The rows fit a comparison of the text through the first dot, not of whole versions: "4.4.42"
    // and "4.2.0" share "4.", while "4" and "4.1" differ because only one has the dot. Two unknown
    // versions match; an unknown and a known one do not.
    const Row rows[] = {
        { "4.4.42", "4.2.0", true },
        { "3.9", "4.0", false },
        { "4.4.42", "5.0.0", false },
        { "", "", true },
        { "", "4.2.0", false },
        { "4", "4", true },
        { "4", "4.1", false },
        { "4.4.42", "4.", true },
        { "44.1", "4.4", false },
    };
    for (const Row &r : rows) {
        ArchiveEntry e = ArchiveEntry::fromFolderName(QStringLiteral("x"));
        e.setVersion(QString::fromUtf8(r.archive));
        EXPECT_EQ(e.isVersionCompatible(QString::fromUtf8(r.server)), r.compatible) << r.archive << " vs " << r.server;
    }
}

TEST(ArchiveFiles, ArchivePattern)
{
    struct Row
    {
        const char *name;
        bool archive;
    };
    // The date pattern may stand anywhere in the name and needs the '@', though not a host behind
    // it. Fields have fixed widths, the time follows a double dash, and the optional suffix is
    // numeric. In the last row the year starts with a non-ASCII digit, which does not count; its
    // "014" is written as escapes because plain digits would be swallowed by the hex escape before
    // them.
    const Row rows[] = {
        { "2014-03-07--09-05@pbx", true },
        { "2014-03-07--09-05-12@pbx", true },
        { "2014-03-07--09-05@", true },
        { "old 2014-03-07--09-05@x copy", true },
        { "backup-2014", false },
        { "2014-03-07-09-05@pbx", false },
        { "2014-03-07--09-05", false },
        { "14-03-07--09-05@pbx", false },
        { "2014-03-07--9-05@pbx", false },
        { "2014-03-07--09-05-x@pbx", false },
        { "\xd9\xa2\x30\x31\x34-03-07--09-05@p", false },
    };
    for (const Row &r : rows)
        EXPECT_EQ(isArchiveFolderName(QString::fromUtf8(r.name)), r.archive) << r.name;
}

TEST(ArchiveFiles, Flattening)
{
    struct Row
    {
        const char *path;
        const char *flat;
        bool journal;
    };
    // Only '/' turns into '_'; backslashes, blanks and non-ASCII letters stay. The journal test
    // looks at the ending and minds the case, so "-Journal" is an ordinary file.
    const Row rows[] = {
        { "./users.xml", "._users.xml", false },
        { "dbf4/contact.db", "dbf4_contact.db", false },
        { "a/b/c.db", "a_b_c.db", false },
        { "dbf4/contact.db-journal", "dbf4_contact.db-journal", true },
        { "dbf4/x-Journal", "dbf4_x-Journal", false },
        { "a\\b/c d", "a\\b_c d", false },
        { "./Bilder \xc3\xa4/k.png", "._Bilder \xc3\xa4_k.png", false },
        { "x/incoming-1.part", "x_incoming-1.part", false },
        { "x/incoming-1.part-wal", "x_incoming-1.part-wal", false },
    };
    for (const Row &r : rows) {
        EXPECT_EQ(flattenedName(QString::fromUtf8(r.path)), QString::fromUtf8(r.flat));
        EXPECT_EQ(isJournalName(flattenedName(QString::fromUtf8(r.path))), r.journal) << r.path;
        // No archived file is ever taken for a transfer in progress.
        EXPECT_FALSE(isPartialFileName(flattenedName(QString::fromUtf8(r.path)))) << r.path;
    }
    // Names made by partialFileName are recognized again, and so are the side files SQLite puts
    // next to a database of that name. The match begins at the start of the name, which is why
    // "x_incoming-1.part" above is no partial file.
    EXPECT_TRUE(isPartialFileName(partialFileName(0)));
    EXPECT_TRUE(isPartialFileName(partialFileName(1234)));
    for (const char *name : { "incoming-03.part-journal", "incoming-03.part-wal", "incoming-03.part-shm" })
        EXPECT_TRUE(isPartialFileName(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(isPartialFileName(QStringLiteral("incoming-03.part-log")));
}

TEST(ArchiveFiles, FolderNameTakesTheNextFreeSuffix)
{
    const QString base = zq::test::makeTempDir();
    // The 59 seconds are cut off, not rounded up to 09:06.
    const QDateTime when(QDate(2014, 3, 7), QTime(9, 5, 59));
    const QStringList expected = { "2014-03-07--09-05@pbx", "2014-03-07--09-05-1@pbx", "2014-03-07--09-05-2@pbx" };
    // archiveFolderName only picks a name. The folder must be made before the next call can see
    // that name as taken and move on to "-1" and then "-2".
    for (const QString &name : expected) {
        EXPECT_EQ(archiveFolderName(when, "pbx", base), name);
        ASSERT_TRUE(QDir(base).mkdir(name));
    }
    // Another host in the same minute starts without a suffix.
    EXPECT_EQ(archiveFolderName(when, "other", base), "2014-03-07--09-05@other");
    EXPECT_EQ(archiveFolderName(QDateTime(QDate(2014, 12, 31), QTime(23, 0)), "h", base), "2014-12-31--23-00@h");
}

TEST(ArchiveFiles, ArchiveListRoundTrip)
{
    // The last name holds the characters XML reserves, so the round trip fails if the writer
    // leaves one unescaped or the reader does not turn it back.
    const QStringList names = { "./users.xml", "dbf4/contact.db", "./Bilder \xc3\xa4\xe2\x82\xac/a b.png", "q/\"<&>'" };
    const QByteArray bytes = archiveListBytes(names);
    EXPECT_FALSE(bytes.startsWith("<?xml"));
    EXPECT_TRUE(bytes.startsWith("<backup>\n <file name=\"./users.xml\"/>\n")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("Bilder \xc3\xa4\xe2\x82\xac")); // UTF-8 on disk
    QStringList back;
    ASSERT_TRUE(parseArchiveList(bytes, &back));
    EXPECT_EQ(back, names);

    EXPECT_EQ(archiveListBytes({}), QByteArray("<backup/>\n"));
}

TEST(ArchiveFiles, ListReaders)
{
    struct Row
    {
        const char *xml;
        bool ok;
        const char *archiveNames;
        const char *serverEntries;
    };
    // Only direct children of the root count, whatever the root is called: the nested "deep" and
    // the elements without a name are skipped. The archive reader takes files alone; the server
    // reader also takes "directory" elements, but not "dir".
    const Row rows[] = {
        { "<backup><file name='a'/><dir name='b'/><file/><x><file name='deep'/></x><file name='c'>t</file></backup>",
            true, "a|c", "F:a|F:c" },
        { "<list><directory name='dbf4'/><file name='users.xml'/><directory/></list>", true, "users.xml",
            "D:dbf4|F:users.xml" },
        // A byte-order mark decides the encoding.
        { "\xef\xbb\xbf<b><file name='\xc3\xa4'/></b>", true, "\xc3\xa4", "F:\xc3\xa4" },
        { "<b></b>", true, "", "" },
        { "", false, "", "" },
        { "<b><file name='a'></b>", false, "", "" },
        { "not xml", false, "", "" },
        { "<b/><c/>", false, "", "" },
    };
    for (const Row &r : rows) {
        QStringList names = { "stale" };
        QString error;
        EXPECT_EQ(parseArchiveList(QByteArray(r.xml), &names, &error), r.ok) << r.xml;
        EXPECT_EQ(names.join('|'), QString::fromUtf8(r.archiveNames)) << r.xml;
        EXPECT_EQ(error.isEmpty(), r.ok) << r.xml;
        QVector<ServerListEntry> entries;
        EXPECT_EQ(parseServerList(QByteArray(r.xml), &entries), r.ok);
        QStringList got;
        for (const ServerListEntry &e : entries)
            got << (e.kind == ServerListEntry::File ? "F:" : "D:") + e.name;
        EXPECT_EQ(got.join('|'), QString::fromUtf8(r.serverEntries)) << r.xml;
    }
    EXPECT_EQ(serverFileFolder("users.xml"), ".");
    EXPECT_EQ(serverFileFolder("dbf4/contact.db"), "dbf4");
    EXPECT_EQ(serverFileFolder("a/b/c"), "a/b");
}

TEST(ArchiveFiles, ArchiveVersionRules)
{
    struct Row
    {
        const char *ini; // null: no "version.ini"
        bool callHistory;
        const char *version;
        bool convertible;
        int check;
        bool restorable;
    };
    // An "LM" ending takes three characters off, counting the blank before it: "4.4.12 LM" becomes
    // "4.4.12", but "4.4.12LM" becomes "4.4.1". The check is 1 for "ok", 2 for "broken" and 0 for
    // other or absent text. Of these versions only 3.2.1 is convertible.
    const Row rows[] = {
        { "[server]\nversion=4.4.42\n[status]\ncheck=ok\n", false, "4.4.42", false, 1, true },
        { "[server]\nversion=4.4.12 LM\n[status]\ncheck=broken\n", false, "4.4.12", false, 2, true },
        { "[server]\nversion=4.4.12LM\n", false, "4.4.1", false, 0, true },
        { "[server]\nversion=3.2.1\n[status]\ncheck=maybe\n", false, "3.2.1", true, 0, true },
        { "[server]\nversion=\n", true, "", false, 0, true },
        { "", true, "", false, 0, true },
        // Without "version.ini" (and not converted) a backup never completed:
        // no version, broken, never convertible.
        { nullptr, true, "", false, 2, false },
        { nullptr, false, "", false, 2, false },
    };
    for (const Row &r : rows) {
        const QString dir = zq::test::makeTempDir();
        // An empty "version.ini" and none at all are different cases: the empty one still marks a
        // finished backup, so that archive is restorable.
        if (r.ini) {
            ASSERT_TRUE(zq::test::writeFile(dir + "/version.ini", r.ini));
        }
        if (r.callHistory) {
            ASSERT_TRUE(zq::test::writeFile(dir + "/dbf4_call_history.db", "x"));
        }
        ArchiveEntry e = ArchiveEntry::fromFolderName("2014-03-07--09-05@pbx");
        applyArchiveVersion(e, dir);
        EXPECT_EQ(e.version(), QString::fromUtf8(r.version)) << (r.ini ? r.ini : "none");
        EXPECT_EQ(e.isConvertible(), r.convertible) << (r.ini ? r.ini : "none");
        EXPECT_EQ(e.checkStatus(), r.check) << (r.ini ? r.ini : "none");
        EXPECT_EQ(isRestorableArchive(dir), r.restorable);
    }
}

TEST(ArchiveFiles, VersionIniWriting)
{
    const QString dir = zq::test::makeTempDir();
    // The check result is recorded only in an archive whose backup finished.
    EXPECT_FALSE(writeCheckStatus(dir, true));
    EXPECT_FALSE(QFile::exists(dir + "/version.ini"));
    ASSERT_TRUE(writeServerVersion(dir, "4.4.42"));
    ASSERT_TRUE(writeCheckStatus(dir, false));
    VersionIni v = readVersionIni(dir);
    EXPECT_TRUE(v.exists);
    // Writing the check result leaves the server version in the same file alone, and a later
    // result replaces the earlier one.
    EXPECT_EQ(v.serverVersion, "4.4.42");
    EXPECT_EQ(v.check, "broken");
    ASSERT_TRUE(writeCheckStatus(dir, true));
    EXPECT_EQ(readVersionIni(dir).check, "ok");
    EXPECT_EQ(readVersionIni(dir).serverVersion, "4.4.42");
    EXPECT_FALSE(writeServerVersion(dir + "/missing/folder", "4"));
}

TEST(ArchiveFiles, ConvertedArchiveIsRestorableWithoutVersionIni)
{
    const QString dir = zq::test::makeTempDir();
    // No "version.ini" is written here. The archive passes because "backup.xml" starts with the
    // entries of convertedArchiveList() and each listed file is present under its flattened name.
    for (const QString &name : convertedArchiveList() + QStringList { "dbf4/bill.db", "images/con_1.img" })
        ASSERT_TRUE(zq::test::writeFile(dir + "/" + flattenedName(name), "x"));
    ASSERT_TRUE(writeArchiveListFile(dir + "/backup.xml", convertedArchiveList()));
    EXPECT_TRUE(isRestorableArchive(dir));
    // A backup cut short whose server lists the same files first lacks some.
    ASSERT_TRUE(writeArchiveListFile(dir + "/backup.xml", convertedArchiveList() + QStringList { "images/gone.png" }));
    EXPECT_FALSE(isRestorableArchive(dir));
    // A conversion lists its call data and images after the three entries.
    ASSERT_TRUE(writeArchiveListFile(
        dir + "/backup.xml", convertedArchiveList() + QStringList { "dbf4/bill.db", "images/con_1.img" }));
    EXPECT_TRUE(isRestorableArchive(dir));
    // The same entries with "dbf4/bill.db" in front are refused, and so is a list with only two of
    // the three: the start of the list is what marks a conversion.
    ASSERT_TRUE(writeArchiveListFile(
        dir + "/backup.xml", { "dbf4/bill.db", "./users.xml", "dbf4/call_history.db", "dbf4/contact.db" }));
    EXPECT_FALSE(isRestorableArchive(dir));
    ASSERT_TRUE(writeArchiveListFile(dir + "/backup.xml", { "./users.xml", "dbf4/contact.db" }));
    EXPECT_FALSE(isRestorableArchive(dir));
}

TEST(ArchiveFiles, BaseFolder)
{
    const QString home = QDir::homePath() + "/zqsuite_backups";
    // An existing "zqsuite_backups" in the home folder takes precedence over the default place. It
    // is deleted with its contents before and after, so the test needs a home folder of its own,
    // and other tests get the default again.
    QDir(home).removeRecursively();
    EXPECT_TRUE(archiveBaseFolder().endsWith("/Tarnwick/Zq-Suite Backups")) << archiveBaseFolder().toStdString();
    ASSERT_TRUE(QDir().mkpath(home));
    EXPECT_EQ(archiveBaseFolder(), home);
    QDir(home).removeRecursively();
}

namespace {

int modeOf(const QString &path)
{
    struct stat st;
    // The mask drops the file type and keeps the permission and special bits. A failed stat gives
    // -1, which equals no expected mode, so a missing file fails the check.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A Qt message handler is a plain function without user data, so what it collects has to live
// outside the tests.
QStringList warnings;
void keepWarning(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtWarningMsg)
        warnings << msg;
}

} // namespace

TEST(ArchiveFiles, ArchiveFoldersAndFilesAreTheOwnersAlone)
{
    // Even a umask that gives everything away makes private archives.
    const mode_t oldMask = ::umask(0);
    const QString root = zq::test::makeTempDir();
    // Neither "parent" nor the base folder exists yet; makeArchiveBaseFolder makes both.
    const QString base = root + "/parent/Zq-Suite Backups";
    ASSERT_TRUE(makeArchiveBaseFolder(base));
    EXPECT_EQ(modeOf(base), 0700);
    const QString archive = base + "/2014-03-07--09-05@pbx";
    ASSERT_TRUE(makeArchiveFolder(archive));
    EXPECT_EQ(modeOf(archive), 0700);
    ASSERT_TRUE(writeArchiveListFile(archive + "/backup.xml", { "./users.xml" }));
    ASSERT_TRUE(writeServerVersion(archive, "4.4.42"));
    ASSERT_TRUE(writeCheckStatus(archive, true));
    EXPECT_EQ(modeOf(archive + "/backup.xml"), 0600);
    EXPECT_EQ(modeOf(archive + "/version.ini"), 0600);
    // A file another program made keeps none of its rights for others.
    ASSERT_TRUE(zq::test::writeFile(archive + "/dbf4_contact.db", "x"));
    ::chmod(QFile::encodeName(archive + "/dbf4_contact.db").constData(), 0666);
    ASSERT_TRUE(createPrivateFile(archive + "/dbf4_contact.db"));
    EXPECT_EQ(modeOf(archive + "/dbf4_contact.db"), 0600);
    ::chmod(QFile::encodeName(archive + "/dbf4_contact.db").constData(), 0644);
    ::chmod(QFile::encodeName(archive).constData(), 0755);
    // One call on the archive folder narrows the folder itself and the file in it, here from 0755
    // to 0700 and from 0644 to 0600.
    ASSERT_TRUE(makeArchivePrivate(archive));
    EXPECT_EQ(modeOf(archive + "/dbf4_contact.db"), 0600);
    EXPECT_EQ(modeOf(archive), 0700);
    ::umask(oldMask);
}

TEST(ArchiveFiles, WiderExistingBaseFolderIsKeptWithAWarning)
{
    const QString base = zq::test::makeTempDir() + "/zqsuite_backups";
    ASSERT_TRUE(QDir().mkpath(base));
    ::chmod(QFile::encodeName(base).constData(), 0755);
    warnings.clear();
    // The handler is installed for this one call and the former one put back at once, so that
    // messages from elsewhere do not change the count below.
    const QtMessageHandler old = qInstallMessageHandler(keepWarning);
    EXPECT_TRUE(makeArchiveBaseFolder(base));
    qInstallMessageHandler(old);
    EXPECT_EQ(modeOf(base), 0755);
    // This must stop the test when it fails, because the next line reads the first warning.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(base)) << warnings[0].toStdString();
    // A private one passes without a word.
    ::chmod(QFile::encodeName(base).constData(), 0700);
    warnings.clear();
    qInstallMessageHandler(keepWarning);
    EXPECT_TRUE(makeArchiveBaseFolder(base));
    qInstallMessageHandler(old);
    EXPECT_TRUE(warnings.isEmpty());
}
