// Conversion of the previous generation's archive through the archive model,
// as the backup window runs it: the variants of mkarchives' archive, the new
// databases read back through the sqlite3 shell, the users file through
// xmllint, expected contents from the SQLite 2 fixtures' manifest.
#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/archive_model.h"

#include "groupware/db_convert.h"
#include "groupware/xpassword.h"

#include "archive_fixture.h"
#include "db_report.h"
#include "db_test_util.h"
#include "qstring_print.h"
#include "test_env.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

using zq::fixture::ConvertibleOptions;

// A manifest value: its bytes (ISO-8859-1 as stored), or a null array.
QByteArray decode(const QJsonValue &v)
{
    // A JSON null has to stay a null array: checkContent counts missing note bodies with isNull(),
    // which an empty text must not trigger.
    if (v.isNull())
        return QByteArray();
    const QByteArray text = v.toString().toLatin1();
    // Starting from "" and not from a default-constructed array makes an empty string decode to an
    // empty, non-null value.
    QByteArray out("");
    for (int i = 0; i < text.size(); ++i) {
        // The doubled backslash is tested before the hex form, so a backslash followed by the
        // letters x41 can be written as \\x41 and is not turned into "A". The extra ++i skips the
        // second backslash.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            // For \xe4 the two characters after the x, "e4", give 228, stored as one byte. Adding
            // 3 here and 1 in the loop header steps over the four characters of the escape. An
            // escape cut off at the end of the text fails the length test above and is copied
            // literally.
            out += char(text.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fixtures hold ISO-8859-1 bytes, so this goes through Latin-1 to Unicode. Its results can
// then be compared with names read from the new files as UTF-8.
QString utf8OfLatin1(const QByteArray &bytes) { return QString::fromLatin1(bytes); }

// The expected contents of the old databases, read from JSON. If the file can't be opened, root
// stays empty and rows() returns empty lists; the checks that demand a count above zero then fail.
class Manifest
{
public:
    Manifest()
    {
        QFile f(zq::fixture::sqlite2FixtureDir() + QStringLiteral("/manifest.json"));
        if (f.open(QIODevice::ReadOnly))
            root = QJsonDocument::fromJson(f.readAll()).object();
    }
    // Rows of a table: the columns after _ROWID_, decoded.
    QList<QList<QByteArray>> rows(const char *file, const char *table) const
    {
        QList<QList<QByteArray>> out;
        // A missing key yields an empty object or array at each step, so an unknown file or table
        // name gives no rows and no error. A misspelt name therefore shows up only through the
        // comparisons made with the result.
        const QJsonArray rows = root.value("files")
                                    .toObject()
                                    .value(QLatin1String(file))
                                    .toObject()
                                    .value("tables")
                                    .toObject()
                                    .value(QLatin1String(table))
                                    .toObject()
                                    .value("rows")
                                    .toArray();
        for (const QJsonValue &r : rows) {
            QList<QByteArray> row;
            const QJsonArray cells = r.toArray();
            // Cell 0 is the _ROWID_ and is left out, so the column indexes used by the callers
            // count from the first real column: r.at(10) is cell 11 in the JSON.
            for (int i = 1; i < cells.size(); ++i)
                row << decode(cells.at(i));
            out << row;
        }
        return out;
    }
    QJsonObject root;
};

// The function-local static is parsed on first use and then shared, so the parameterised runs in
// one process read the JSON once and the returned reference stays valid.
const Manifest &manifest()
{
    static const Manifest m;
    return m;
}

// One run of the conversion: which old files the archive is built from and how the conversion must
// end. The fields are filled by position in the list at the end of the file, so their order
// matters.
struct Variant
{
    // Becomes the suffix of the test's name, so it has to be unique and limited to letters, digits
    // and underscores, as GoogleTest requires.
    const char *name;
    const char *contactFixture;
    bool billFile;
    bool users;
    bool ok;
    // The last line expected in convert_4.log. For a failing variant this is the error message
    // itself, which ties the failure to the intended damage.
    const char *lastLine;
};

// Only one final newline is removed before splitting; without that, last() would return the empty
// piece after it. An empty log still splits into one empty string, so last() stays valid.
QStringList logLines(const QString &oldFolder)
{
    QString log = QString::fromUtf8(zq::test::readFile(oldFolder + QStringLiteral("/convert_4.log")));
    if (log.endsWith(QLatin1Char('\n')))
        log.chop(1);
    return log.split(QLatin1Char('\n'));
}

// Runs a query through the sqlite3 shell, outside the code under test. Each row comes back as one
// string with its columns separated by "|".
QStringList rows(const QString &db, const char *sql)
{
    return dbtest::shellRows(db.toStdString(), QString::fromUtf8(sql));
}

// No row at all gives an empty string, whose toInt() is 0. Checks that expect QString() use this
// to say that a query finds nothing.
QString one(const QString &db, const char *sql) { return rows(db, sql).join(QLatin1Char('\n')); }

// The folder category every old contact row asks for, by the owner's login.
QMap<QString, int> expectedContactFolders(const QStringList &logins)
{
    // The keys are built in the same form as the SQL in actualContactFolders() builds them, so
    // that the two maps can be compared directly. A change of one spelling needs the same change
    // in the other.
    QMap<QString, int> counts;
    for (const auto &r : manifest().rows("zqsock_dbf_contact.db", "contact")) {
        const QString owner = utf8OfLatin1(r.at(10));
        const int permissions = r.at(11).toInt();
        // The fallback covers contacts of admin, contacts whose owner is not among the converted
        // logins, and permissions other than 0 and 1. With a known owner "x", permission 0 gives
        // "private:x" and 1 gives "readonly:x".
        QString key = QStringLiteral("everybody");
        if (owner != QLatin1String("admin") && logins.contains(owner) && permissions == 0)
            key = QStringLiteral("private:") + owner;
        else if (owner != QLatin1String("admin") && logins.contains(owner) && permissions == 1)
            key = QStringLiteral("readonly:") + owner;
        ++counts[key];
    }
    return counts;
}

QMap<QString, int> actualContactFolders(const QString &db)
{
    QMap<QString, int> counts;
    // The left joins keep a contact whose folder or user isn't found. Such a row reaches the ELSE
    // branch and is counted under its raw folder id, a key the expected map lacks, so a misplaced
    // contact makes the comparison fail instead of vanishing from it.
    for (const QString &line :
        rows(db,
            "SELECT CASE WHEN c.folder_id = 'everybody_contacts' THEN 'everybody' "
            "WHEN f.name = 'For Others Readonly' THEN 'readonly:' || u.login_name "
            "WHEN c.folder_id = u.user_id || '_private_contacts' THEN 'private:' || u.login_name ELSE c.folder_id END, "
            "count(*) FROM contact c LEFT JOIN folder f ON f.folder_id = c.folder_id "
            "LEFT JOIN cuser u ON u.user_id = f.owner_group_id OR c.folder_id = u.user_id || '_private_contacts' "
            "GROUP BY 1")) {
        const QStringList parts = line.split(QLatin1Char('|'));
        counts[parts.value(0)] = parts.value(1).toInt();
    }
    return counts;
}

// The content of a good conversion, compared with the old rows.
void checkContent(const QString &oldFolder, const QString &dir, bool users, bool bill)
{
    const QString contact = dir + QStringLiteral("/dbf4_contact.db");
    const QString calls = dir + QStringLiteral("/dbf4_call_history.db");
    const Manifest &m = manifest();
    const auto oldContacts = m.rows("zqsock_dbf_contact.db", "contact");
    EXPECT_EQ(one(contact, "SELECT count(*) FROM contact").toInt(), oldContacts.size());

    // The users file: well-formed, UTF-8 names, full name = login.
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), dir + QStringLiteral("/._users.xml") });
    // This also returns false when xmllint can't be started, so a missing tool fails the test. An
    // ASSERT in this void function leaves only checkContent, not the calling test.
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    QDomDocument doc;
    QFile usersFile(dir + QStringLiteral("/._users.xml"));
    ASSERT_TRUE(usersFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(doc.setContent(&usersFile));
    QMap<QString, QString> passwords;
    QStringList logins;
    int admins = 0;
    for (QDomElement u = doc.documentElement().firstChildElement(QStringLiteral("user")); !u.isNull();
         u = u.nextSiblingElement(QStringLiteral("user"))) {
        const QString name = u.firstChildElement(QStringLiteral("name")).text();
        EXPECT_EQ(u.firstChildElement(QStringLiteral("full_name")).text(), name);
        QByteArray scrambled = u.firstChildElement(QStringLiteral("xpassword")).text().toLatin1();
        // The password is unscrambled in place, which is why it was copied into a byte array of
        // its own first. The result is then read as UTF-8 up to the terminating NUL.
        xpassword_unscramble(scrambled.data());
        passwords[name] = QString::fromUtf8(scrambled.constData());
        logins << name;
        for (QDomElement r = u.firstChildElement(QStringLiteral("right")); !r.isNull();
             r = r.nextSiblingElement(QStringLiteral("right")))
            if (r.attribute(QStringLiteral("name")) == QLatin1String("admin"))
                ++admins;
    }
    if (users) {
        // Comparing whole maps catches missing and additional users as well as wrong passwords.
        // Old names and passwords are converted from Latin-1 first, as the new file holds UTF-8.
        QMap<QString, QString> expected;
        for (const auto &p : zq::fixture::oldUserPasswords())
            expected[utf8OfLatin1(p.first)] = utf8OfLatin1(p.second);
        EXPECT_EQ(passwords, expected);
        EXPECT_EQ(admins, 1);
    } else {
        // Without an old users file the conversion has to create a single admin, with the password
        // the test handed to setDefaultAdminPassword().
        EXPECT_EQ(logins, QStringList { QStringLiteral("admin") });
        EXPECT_EQ(passwords.value(QStringLiteral("admin")), QStringLiteral("s\u00e9sam"));
        EXPECT_EQ(rows(contact, "SELECT login_name, full_name FROM cuser"), QStringList { "admin|admin" });
    }
    // Each user's cuser row and seven folders.
    EXPECT_EQ(rows(contact, "SELECT login_name FROM cuser ORDER BY login_name"), [&] {
        // The query returns the logins sorted, while logins is in the order of the XML file; a
        // copy is sorted so that the original order is left alone.
        QStringList l = logins;
        l.sort();
        return l;
    }());
    const QStringList folderCounts = rows(contact,
        "SELECT count(*) FROM cuser u JOIN folder f ON f.folder_id IN (u.user_id || '_private_contacts', "
        "u.user_id || '_private_events', u.user_id || '_private_notes', u.user_id || '_reminders', "
        "u.user_id || '_private_contacts_trash', u.user_id || '_private_events_trash', "
        "u.user_id || '_private_notes_trash') GROUP BY u.user_id");
    // The query gives one count per user. Putting the counts into a set reduces equal ones to a
    // single element, so the comparison with {"7"} works for any number of users.
    EXPECT_EQ(QSet<QString>(folderCounts.begin(), folderCounts.end()), QSet<QString> { QStringLiteral("7") });

    // Contacts in the folders their owner and permissions choose; one
    // shared read-only folder per owner.
    EXPECT_EQ(actualContactFolders(contact), expectedContactFolders(logins));
    // The HAVING clause leaves a row only for an owner with two or more such folders, so an empty
    // result means there are no duplicates.
    EXPECT_EQ(one(contact,
                  "SELECT count(*) FROM folder WHERE name = 'For Others Readonly' GROUP BY owner_group_id "
                  "HAVING count(*) > 1"),
        QString());
    // A birthday of 1900-01-01 is dropped; lng_id and friends are not taken over.
    EXPECT_EQ(one(contact, "SELECT count(*) FROM contact WHERE birthday LIKE '1900-01-01%'"), QStringLiteral("0"));
    // Names in UTF-8.
    EXPECT_GT(
        one(contact, "SELECT count(*) FROM contact WHERE name = 'J\u00e4ger' AND firstname = 'S\u00f8ren'").toInt(), 0);

    // Notes: every row, HTML bodies (the backend stores a missing body as
    // the empty text), the scratch summary, headings, the date rule.
    const auto oldNotes = m.rows("zqsock_dbf_contact.db", "note");
    EXPECT_EQ(one(contact, "SELECT count(*) FROM note").toInt(), oldNotes.size());
    int missingBodies = 0, shopping = 0, scratch = 0, heading = 0, longest = 0;
    // After the row id, column 2 of a note is its summary and column 3 its body. The comparisons
    // add 0 or 1, so scratch counts a subset of the notes counted by shopping.
    for (const auto &r : oldNotes) {
        missingBodies += r.at(3).isNull();
        shopping += r.at(3) == "Shopping\nmilk";
        scratch += r.at(3) == "Shopping\nmilk" && r.at(2) == "__SCRATCH_BUFFER__";
        heading += r.at(3) == "a\n*** Head\nb";
        longest = std::max(longest, int(r.at(3).size()));
    }
    // Makes sure the fixture has at least one scratch note; otherwise the comparison of scratch
    // further down could pass as 0 equal to 0.
    EXPECT_GT(scratch, 0);
    // A NULL body would make NOT LIKE yield NULL and the row would not be counted, so with missing
    // bodies in the fixture the equality holds only if they were stored as text.
    EXPECT_EQ(one(contact, "SELECT count(*) FROM note WHERE body NOT LIKE '<html><body>%</body></html>'").toInt(),
        missingBodies);
    EXPECT_EQ(
        one(contact, "SELECT count(*) FROM note WHERE body = '<html><body>Shopping<br/>milk</body></html>'").toInt(),
        shopping);
    // A scratch note's placeholder summary must have been replaced by the first line of its body,
    // here "Shopping". The body itself keeps that line.
    EXPECT_EQ(one(contact,
                  "SELECT count(*) FROM note WHERE summary = 'Shopping' AND body = "
                  "'<html><body>Shopping<br/>milk</body></html>'")
                  .toInt(),
        scratch);
    // The line "*** Head" becomes an empty paragraph, a rule and a bold paragraph; the line breaks
    // before and after it remain as <br/>.
    EXPECT_EQ(one(contact,
                  "SELECT count(*) FROM note WHERE body = '<html><body>a<br/><p "
                  "style=\"-qt-paragraph-type:empty;\"></p><hr/><p><b>Head</b></p><br/>b</body></html>'")
                  .toInt(),
        heading);
    EXPECT_GT(longest, 2040); // beyond the old limit of the conversion
    // length() of a text counts characters, so the cast to BLOB is needed to count bytes. UTF-8 is
    // never shorter than the Latin-1 original and the HTML wrapper adds more, so a smaller maximum
    // means the body was cut.
    EXPECT_GE(one(contact, "SELECT max(length(CAST(body AS BLOB))) FROM note").toInt(), longest);
    // Timestamps are compared as text, which works because they begin with a four-digit year.
    EXPECT_EQ(one(contact, "SELECT count(*) FROM note WHERE creation_ts < '1995'"), QStringLiteral("0"));
    EXPECT_GT(one(contact, "SELECT count(*) FROM note WHERE creation_ts LIKE '2005-03-02%'").toInt(), 0);
    EXPECT_GT(one(contact, "SELECT count(*) FROM note WHERE creation_ts LIKE '2094-06-30%'").toInt(), 0);
    EXPECT_GT(one(contact, "SELECT count(*) FROM note WHERE creation_ts LIKE '1999-12-31%'").toInt(), 0);

    // Reminders of known users became events with their alarms.
    int events = 0, alarms = 0;
    for (const auto &r : m.rows("zqsock_dbf_contact.db", "reminder")) {
        // A reminder whose owner is not among the converted logins has no calendar to go to and is
        // left out of both expected counts.
        if (!logins.contains(utf8OfLatin1(r.at(2))))
            continue;
        ++events;
        // A reminder without a valid time still counts as an event but gets no alarm, so alarms
        // can be smaller than events.
        if (QDateTime::fromString(QString::fromLatin1(r.at(5)), QStringLiteral("yyyy-MM-ddThh:mm:ss")).isValid())
            ++alarms;
    }
    EXPECT_EQ(one(contact, "SELECT count(*) FROM event").toInt(), events);
    EXPECT_EQ(one(contact, "SELECT count(*) FROM event_alarm WHERE type = 'display'").toInt(), alarms);
    EXPECT_GT(one(contact, "SELECT count(*) FROM event_participant WHERE type = 'zqsuite'").toInt(), 0);

    // The call list and the call data.
    EXPECT_EQ(
        one(calls, "SELECT count(*) FROM callerlist").toInt(), m.rows("zqsock_dbf_contact.db", "callerlist").size());
    EXPECT_EQ(one(calls, "SELECT count(*) FROM callerlist WHERE call_id IS NOT NULL"), QStringLiteral("0"));
    const QString billDb = dir + QStringLiteral("/dbf4_bill.db");
    if (bill) {
        for (const char *table : { "stdbill", "trash", "arch_2" }) {
            const QString sql = QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table));
            EXPECT_EQ(one(billDb, sql.toUtf8().constData()).toInt(), m.rows("zqsock_dbf_bill.db", table).size())
                << table;
        }
        EXPECT_EQ(one(billDb, "SELECT hex(p1) FROM filter WHERE id = 5"), QStringLiteral("01"));
        QStringList lastIds;
        // The pairs are joined with "|" as the shell prints them. They are taken in the manifest's
        // order, which has to agree with the ORDER BY object_id of the query.
        for (const auto &r : m.rows("zqsock_dbf_bill.db", "last_id"))
            lastIds << QString::fromLatin1(r.at(0) + '|' + r.at(1));
        EXPECT_EQ(rows(billDb, "SELECT object_id, last_id FROM last_id ORDER BY object_id"), lastIds);
        EXPECT_EQ(one(billDb, "SELECT id, archivename, tablename FROM archive WHERE id = 2"),
            QStringLiteral("2|J\u00e4nner 2004|arch_2"));
        EXPECT_EQ(one(billDb, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'arch_2'"),
            QStringLiteral("5"));
    } else {
        EXPECT_FALSE(QFile::exists(billDb));
    }

    // Images under their flattened names, one per old image, same bytes.
    QSet<QByteArray> oldImages, newImages;
    // Only the contents are compared, because contacts get new ids and the file names change with
    // them.
    for (int id : zq::fixture::imageContactIds())
        oldImages << zq::test::readFile(oldFolder + QStringLiteral("/images_con_%1.img").arg(id));
    const QStringList imageFiles = QDir(dir).entryList({ QStringLiteral("images_con_*.img") }, QDir::Files);
    for (const QString &name : imageFiles) {
        newImages << zq::test::readFile(dir + QLatin1Char('/') + name);
        // The prefix "images_con_" has 11 characters and ".img" has 4, together 15. For
        // images_con_42.img, 17 characters long, this takes 2 characters from position 11: "42".
        const QString id = name.mid(11, name.size() - 15);
        EXPECT_EQ(one(contact, QStringLiteral("SELECT count(*) FROM contact WHERE id = '%1'").arg(id).toUtf8()),
            QStringLiteral("1"));
    }
    EXPECT_EQ(newImages, oldImages);
}

class Convert : public ::testing::TestWithParam<Variant>
{
};

// Runs one variant from building the old archive to reading back the new one. A failing variant
// stops after the log, the old folder and the permissions were checked; a good one goes on to the
// list, the model's own checks and the contents.
TEST_P(Convert, ConvertsThroughTheArchiveModel)
{
    const Variant v = GetParam();
    const QString base = zq::test::makeTempDir(QStringLiteral("convert"));
    ConvertibleOptions options;
    options.contactFixture = QString::fromLatin1(v.contactFixture);
    options.billFile = v.billFile;
    options.users = v.users;
    ASSERT_TRUE(
        zq::fixture::writeArchive(base, zq::fixture::convertibleArchive(zq::fixture::sqlite2FixtureDir(), options)));
    ArchiveModel model(nullptr, base);
    // Has to be set before convert(). It shows up in the no_users variant, where the created admin
    // gets it, and in failing variants, whose log must not contain it.
    model.setDefaultAdminPassword(QStringLiteral("s\u00e9sam").toUtf8());
    model.loadList();
    ASSERT_EQ(model.rowCount(), 1);
    const ArchiveEntry old = model.entryAt(0);
    ASSERT_TRUE(old.isConvertible());
    // convert() returns true on failure, the opposite sense of Variant::ok, hence the negation
    // where the two are compared.
    bool failed = false;
    // A usual umask, under which the converter's own files are open to others.
    const mode_t mask = ::umask(022);
    const QStringList out = zq::fixture::captureStdout([&] { failed = model.convert(old); });
    ::umask(mask);
    const QString oldFolder = base + QLatin1Char('/') + old.folder();
    const QStringList log = logLines(oldFolder);
    EXPECT_EQ(log.value(0), QStringLiteral("*** opening ZQ-Suite 3 user file"));
    EXPECT_EQ(log.last(), QString::fromUtf8(v.lastLine));
    EXPECT_EQ(failed, !v.ok);
    // The old folder gains nothing but the log.
    EXPECT_EQ(QDir(oldFolder).entryList(QDir::Files).size(), 10 - (v.billFile ? 0 : 1)) << v.name;
    model.loadList();
    // What a failure left is as private as an archive: the users file is in it.
    for (const QString &name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name == old.folder())
            continue;
        const QString dir = base + QLatin1Char('/') + name;
        // In QFileDevice::Permissions the digits 0x0070 are the group's rights and 0x0007 those of
        // others, so the mask must leave nothing. The next loop needs QDir::Hidden because
        // ._users.xml starts with a dot.
        EXPECT_EQ(QFileInfo(dir).permissions() & 0x0077, QFileDevice::Permissions()) << v.name;
        for (const QFileInfo &file : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
            EXPECT_EQ(file.permissions() & 0x0077, QFileDevice::Permissions())
                << v.name << file.fileName().toStdString();
    }
    if (!v.ok) {
        // The log holds the default password nowhere, and no database stays open.
        for (const QString &line : log)
            EXPECT_FALSE(line.contains(QStringLiteral("s\u00e9sam")));
        return;
    }
    // The database layer's console lines go there too: keep the progress words.
    QStringList words;
    for (const QString &line : out)
        if (line.startsWith(QLatin1String("convert_")))
            words << line;
    EXPECT_EQ(words.mid(0, 5),
        (QStringList {
            "convert_users", "convert_contacts", "convert_notes", "convert_reminders", "convert_call_history" }));
    EXPECT_EQ(words.contains(QStringLiteral("convert_bill")), v.billFile);
    ASSERT_EQ(model.rowCount(), 2);
    // The position of the new archive in the list is not assumed; it is whichever entry doesn't
    // have the old folder's name.
    const ArchiveEntry made = model.entryAt(0).folder() == old.folder() ? model.entryAt(1) : model.entryAt(0);
    EXPECT_EQ(made.version(), QStringLiteral("4.0.0"));
    EXPECT_EQ(made.host(), QStringLiteral("pbx"));
    const QString dir = base + QLatin1Char('/') + made.folder();

    QStringList names;
    ASSERT_TRUE(zq::backup::readArchiveListFile(dir + QStringLiteral("/backup.xml"), &names));
    QStringList expected = zq::backup::convertedArchiveList();
    // The list names the file with a slash, while on disk in the archive folder it is
    // dbf4_bill.db.
    if (v.billFile)
        expected << QStringLiteral("dbf4/bill.db");
    EXPECT_EQ(names.mid(0, expected.size()), expected);
    EXPECT_EQ(names.size(), expected.size() + zq::fixture::imageContactIds().size());
    ArchiveEntry check = made;
    EXPECT_TRUE(model.checkArchive(check));
    EXPECT_TRUE(zq::backup::isRestorableArchive(dir));
    // Created after checkArchive(), so that only signals from checkDatabases() are counted:
    // contact and call history, plus the bill database when there is one.
    QSignalSpy progress(&model, &ArchiveModel::progressChanged);
    EXPECT_TRUE(model.checkDatabases(check));
    int oks = 0;
    for (const auto &args : progress)
        oks += args.at(0).toString() == QLatin1String("archive_database_ok");
    EXPECT_EQ(oks, v.billFile ? 3 : 2);
    checkContent(oldFolder, dir, v.users, v.billFile);
}

// A new archive whose list cannot be written is no archive: the action
// reports failure although every database converted.
TEST(ConvertList, AFailedListWriteIsAFailure)
{
    const QString base = zq::test::makeTempDir(QStringLiteral("convert_list"));
    ASSERT_TRUE(zq::fixture::writeArchive(
        base, zq::fixture::convertibleArchive(zq::fixture::sqlite2FixtureDir(), ConvertibleOptions())));
    ArchiveModel model(nullptr, base);
    model.loadList();
    ASSERT_EQ(model.rowCount(), 1);
    const ArchiveEntry old = model.entryAt(0);
    // A folder where the list goes makes its write fail, even for root.
    const QString name = QStringLiteral("2030-01-02--03-04@pbx");
    ASSERT_TRUE(QDir(base).mkpath(name + QStringLiteral("/backup.xml")));
    bool failed = false;
    // convertInto() takes the folder name from the caller, so the obstacle could be put in place
    // beforehand. The log still ends in "*** ok", which shows that the list alone caused the
    // failure.
    zq::fixture::captureStdout([&] { failed = model.convertInto(old, name); });
    EXPECT_EQ(logLines(base + QLatin1Char('/') + old.folder()).last(), QStringLiteral("*** ok"));
    EXPECT_TRUE(failed);
}

const char *const kMalformed = "SQLITE2: database disk image is malformed";

// The no_bill variant counts as a success although its log ends with the attempt to open the bill
// database. good_after_damaged repeats the first variant at the end of the list, so that state
// left over from the failed conversions in the same process would show.
INSTANTIATE_TEST_SUITE_P(Variants, Convert,
    ::testing::Values(Variant { "good", "zqsock_dbf_contact.db", true, true, true, "*** ok" },
        Variant { "big_endian", "bigendian_contact.db", true, true, true, "*** ok" },
        Variant { "no_bill", "zqsock_dbf_contact.db", false, true, true, "*** opening ZQ-Suite 3 bill database" },
        Variant { "no_users", "zqsock_dbf_contact.db", true, false, true, "*** ok" },
        Variant { "magic", "damaged_magic.db", true, true, false,
            "fatal sqlite error: file is encrypted or is not a database" },
        Variant { "child_past_eof", "damaged_child_past_eof.db", true, true, false, kMalformed },
        Variant { "cycle", "damaged_cycle.db", true, true, false, kMalformed },
        Variant { "overflow_cut", "damaged_overflow_cut.db", true, true, false, kMalformed },
        Variant { "overflow_cycle", "damaged_overflow_cycle.db", true, true, false, kMalformed },
        Variant { "truncated", "damaged_truncated.db", true, true, false, kMalformed },
        Variant { "good_after_damaged", "zqsock_dbf_contact.db", true, true, true, "*** ok" }),
    [](const ::testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

} // namespace
