/*
 * Builds backup archives on disk for tests: SQLite databases that are good, damaged or caught in
 * the middle of a transaction, beside copied and literal files, a backup.xml and a version.ini.
 * Functions that return an ArchiveLayout only describe a folder; writeArchive turns the
 * description into files and stops at the first failure, leaving what it has written so far. The
 * database writers share createNamesDatabase, and the index damage depends on the page size, key
 * texts and root page that it sets up.
 */
#include "archive_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "groupware/xpassword.h"

#include <sqlite3.h>

#include <cstring>

namespace zq::fixture {

namespace {

bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Creates the names table with its index; returns the index's root page.
int createNamesDatabase(const QString &path)
{
    // With a database left from an earlier run, CREATE TABLE would fail.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
        sqlite3_close(db);
        return 0;
    }
    // The page size takes effect only before the first table is written, and damageIndexPage
    // computes its offsets with the same 4096. The open BEGIN puts all inserts into one
    // transaction.
    bool ok = exec(db,
        "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;"
        "CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE INDEX names_name ON names(name);"
        "BEGIN;");
    // Forty short keys, name-000 to name-039, fit on one page, so the index's root page holds the
    // entries themselves and damageIndexPage finds them there.
    for (int i = 0; ok && i < 40; ++i) {
        char *sql = sqlite3_mprintf("INSERT INTO names(name) VALUES('name-%03d')", i);
        ok = exec(db, sql);
        sqlite3_free(sql);
    }
    ok = ok && exec(db, "COMMIT;");
    int root = 0;
    sqlite3_stmt *stmt = nullptr;
    if (ok
        && sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name='names_name'", -1, &stmt, nullptr)
            == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        root = sqlite3_column_int(stmt, 0);
    // Finalized before closing: sqlite3_close refuses a connection that still has a statement. A
    // null statement does no harm here.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // Page numbers start at 1, so 0 is free to mean failure.
    return ok ? root : 0;
}

} // namespace

bool writeGoodDatabase(const QString &path) { return createNamesDatabase(path) > 0; }

// Changes the key texts of three index entries on the index's root page in
// place: the page stays well-formed, but those entries no longer match any
// table row.
static bool damageIndexPage(const QString &path, int root)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 pageSize = 4096;
    QByteArray bytes = file.readAll();
    // Pages count from 1: root page 3 starts at byte 8192.
    const qint64 start = (root - 1) * pageSize;
    if (bytes.size() < start + pageSize)
        return false;
    int changed = 0;
    // The limit keeps a whole eight-byte key such as "name-007" inside the page.
    for (qint64 at = start; at < start + pageSize - 8 && changed < 3; ++at) {
        if (bytes.mid(at, 5) == "name-") {
            // Same length, so the sizes and offsets stored in the page still hold; the default
            // text comparison tells upper from lower case, so the key differs.
            bytes.replace(at, 4, "NAME");
            ++changed;
            at += 8;
        }
    }
    if (changed != 3)
        return false;
    // readAll left the position at the end; the whole file is written back over itself.
    file.seek(0);
    return file.write(bytes) == bytes.size();
}

bool writeDamagedDatabase(const QString &path)
{
    const int root = createNamesDatabase(path);
    return root > 0 && damageIndexPage(path, root);
}

bool writeDatabaseWithHotJournal(const QString &path)
{
    // The transaction runs in a side file, so that its connection neither locks the result nor
    // removes the result's journal when it rolls back.
    const QString source = path + QStringLiteral(".writing");
    if (createNamesDatabase(source) <= 0)
        return false;
    sqlite3 *db = nullptr;
    // A cache of one page spills the open transaction into the file.
    bool ok = sqlite3_open(QFile::encodeName(source).constData(), &db) == SQLITE_OK
        && exec(db,
            "PRAGMA cache_size=1; BEGIN; UPDATE names SET name = name || '-changed';"
            "INSERT INTO names(name) SELECT name || '-copy' FROM names;"
            "INSERT INTO names(name) SELECT name || '-copy' FROM names;");
    const QString journal = source + QStringLiteral("-journal");
    // A missing journal has size 0 as well; without a journal the copy would have nothing to roll
    // back.
    ok = ok && QFileInfo(journal).size() > 0;
    // QFile::copy does not overwrite, so old results go first.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    ok = ok && QFile::copy(source, path) && QFile::copy(journal, path + QStringLiteral("-journal"));
    // Must follow the copies: the rollback restores the source and ends its journal.
    exec(db, "ROLLBACK;");
    sqlite3_close(db);
    QFile::remove(source);
    return ok;
}

bool writeWalDatabase(const QString &path, const char *pendingSql, bool damageMainFile)
{
    const int root = createNamesDatabase(path);
    if (root <= 0)
        return false;
    const QByteArray name = QFile::encodeName(path);
    sqlite3 *db = nullptr;
    // WAL mode is stored in the database file, so it outlasts this connection, whose close leaves
    // no pending log behind.
    bool ok = sqlite3_open(name.constData(), &db) == SQLITE_OK && exec(db, "PRAGMA journal_mode=WAL;");
    sqlite3_close(db);
    if (ok && pendingSql != nullptr) {
        db = nullptr;
        int off = 0;
        // Closing the last connection would normally move the log into the main file and delete
        // it. The call reports the resulting setting in off, where 1 means that this is switched
        // off.
        ok = sqlite3_open(name.constData(), &db) == SQLITE_OK
            && sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off) == SQLITE_OK && off == 1
            && exec(db, "PRAGMA wal_autocheckpoint=0;") && exec(db, pendingSql);
        sqlite3_close(db);
        ok = ok && QFileInfo(path + QStringLiteral("-wal")).size() > 0;
    }
    // Done last, with the connections closed. The root page number still holds, because the main
    // file has not changed since WAL mode was set. If pendingSql writes that page too, readers get
    // the log's copy instead of the damaged one.
    return ok && (!damageMainFile || damageIndexPage(path, root));
}

bool writeArchive(const QString &base, const ArchiveLayout &layout)
{
    const QString dir = base + QLatin1Char('/') + layout.folder;
    if (!QDir().mkpath(dir))
        return false;
    // Flat file names in the order of writing; backup.xml lists them in this order.
    QStringList listed;
    for (const QString &name : layout.goodDbs) {
        if (!writeGoodDatabase(dir + QLatin1Char('/') + name))
            return false;
        listed << name;
    }
    for (const QString &name : layout.damagedDbs) {
        if (!writeDamagedDatabase(dir + QLatin1Char('/') + name))
            return false;
        listed << name;
    }
    for (const QString &name : layout.emptyFiles) {
        QFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        listed << name;
    }
    for (const auto &copy : layout.copiedFiles) {
        const QString to = dir + QLatin1Char('/') + copy.first;
        QFile::remove(to);
        // A copy takes over the permissions of its source, so a read-only fixture would give a
        // read-only file; the mode is therefore set explicitly.
        if (!QFile::copy(copy.second, to)
            || !QFile::setPermissions(
                to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther))
            return false;
        listed << copy.first;
    }
    for (const auto &file : layout.writtenFiles) {
        QFile f(dir + QLatin1Char('/') + file.first);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file.second) != file.second.size())
            return false;
        listed << file.first;
    }
    // These names appear in backup.xml although no file is written for them.
    listed << layout.listedMissing;
    if (layout.backupXml) {
        QFile f(dir + QStringLiteral("/backup.xml"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray xml = "<backup>\n";
        for (const QString &flat : listed) {
            QString server = flat;
            bool named = false;
            // An explicit server path wins over the rule below. The search does not stop at a
            // match, so a name with two paths is listed twice.
            for (const auto &path : layout.serverPaths)
                if (path.first == flat) {
                    xml += " <file name=\"" + path.second.toUtf8() + "\"/>\n";
                    named = true;
                }
            if (named)
                continue;
            // Flattened names use "_" for "/": name the first part as the folder.
            const int cut = server.indexOf(QLatin1Char('_'));
            // Only the first separator is restored: "dbf4_call_history.db" becomes
            // "dbf4/call_history.db" and "._x" becomes "./x". A name without "_", or with it in
            // front, stays as it is.
            if (server.startsWith(QLatin1String("._")))
                server.replace(0, 2, QStringLiteral("./"));
            else if (cut > 0)
                server[cut] = QLatin1Char('/');
            xml += " <file name=\"" + server.toUtf8() + "\"/>\n";
        }
        xml += "</backup>\n";
        if (f.write(xml) != xml.size())
            return false;
    }
    if (layout.versionIni) {
        QSettings ini(dir + QStringLiteral("/version.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("server/version"), layout.version);
        if (!layout.check.isEmpty())
            ini.setValue(QStringLiteral("status/check"), layout.check);
        // Writes now, so that status() covers the writing; otherwise it would happen in the
        // destructor, after the check.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    return true;
}

QList<ArchiveLayout> demoArchives()
{
    QList<ArchiveLayout> list;
    ArchiveLayout ok;
    ok.folder = QStringLiteral("2026-12-18--09-05@pbx.example");
    ok.version = QStringLiteral("4.4.42");
    ok.check = QStringLiteral("ok");
    ok.goodDbs = QStringList { QStringLiteral("dbf4_contact.db"), QStringLiteral("dbf4_call_history.db") };
    list << ok;

    // Starts as a copy, so version and file switches carry over and only the differences are set;
    // lists that do not apply must be replaced or cleared.
    ArchiveLayout broken = ok;
    broken.folder = QStringLiteral("2026-12-19--17-30@pbx.example");
    broken.check = QStringLiteral("broken");
    broken.goodDbs = QStringList { QStringLiteral("dbf4_call_history.db") };
    broken.damagedDbs = QStringList { QStringLiteral("dbf4_contact.db") };
    list << broken;

    ArchiveLayout unchecked = ok;
    unchecked.folder = QStringLiteral("2026-12-20--08-00-1@10.0.0.7");
    unchecked.version = QStringLiteral("4.10.0 LM");
    unchecked.check.clear();
    unchecked.goodDbs.clear();
    // A file of zero bytes, which SQLite opens as an empty database.
    unchecked.emptyFiles = QStringList { QStringLiteral("dbf4_call_history.db") };
    list << unchecked;

    ArchiveLayout old;
    old.folder = QStringLiteral("2013-05-02--12-45@oldpbx");
    old.versionIni = false;
    old.listedMissing = QStringList { QStringLiteral("zqsock_dbf_contact.db") };
    list << old;

    ArchiveLayout noXml;
    noXml.folder = QStringLiteral("2026-12-21--07-15@pbx.example");
    noXml.backupXml = false;
    noXml.versionIni = false;
    list << noXml;
    return list;
}

ArchiveLayout previousGenerationArchive(const QString &fixtureDir)
{
    ArchiveLayout old;
    old.folder = QStringLiteral("2014-03-10--08-30@oldpbx");
    old.version = QStringLiteral("3.2.1");
    auto fixture = [&](const char *name) { return fixtureDir + QLatin1Char('/') + QLatin1String(name); };
    old.copiedFiles = {
        { QStringLiteral("zqsock_dbf_contact.db"), fixture("zqsock_dbf_contact.db") },
        { QStringLiteral("zqsock_dbf_bill.db"), fixture("zqsock_dbf_bill.db") },
        // A loop in the call list's b-tree: the old library's check never returned.
        { QStringLiteral("zqsock_dbf_contact_damaged.db"), fixture("damaged_cycle.db") },
    };
    return old;
}

QList<QPair<QByteArray, QByteArray>> oldUserPasswords()
{
    // The umlauts are single ISO-8859-1 bytes, matching the encoding that oldUsersFile declares;
    // read as UTF-8 they would be invalid.
    return {
        { "admin", "geheim" },
        { "schmidt", "Sch\xf6n%1" },
        { "mueller", "m\xfcller's" },
        { "jaeger", "J\xe4ger" },
        { "k\xf6nig", "Kr\xf6ne" },
    };
}

QByteArray oldUsersFile(bool withUsers)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<users>\n";
    if (withUsers) {
        const auto users = oldUserPasswords();
        for (int i = 0; i < users.size(); ++i) {
            const QByteArray &name = users.at(i).first;
            QByteArray password = users.at(i).second;
            // Scrambling works in place on a zero-terminated text; the buffer has room for twice
            // the length and the zero, 13 bytes for "geheim". The result is then cut at its first
            // zero.
            QByteArray scrambled(password.size() * 2 + 1, '\0');
            std::memcpy(scrambled.data(), password.constData(), size_t(password.size()));
            xpassword_scramble(scrambled.data());
            scrambled.truncate(int(std::strlen(scrambled.constData())));
            // An ampersand and a less-than sign need their entities.
            password.replace("&", "&amp;").replace("<", "&lt;");
            xml += " <user>\n  <name>" + name + "</name>\n  <full_name>Old " + name + "</full_name>\n";
            // Covers the forms a reader can meet: plain only, scrambled only, and both. Where both
            // exist, the extra x makes the scrambled text differ, so a test can tell which one was
            // used.
            if (name == "admin" || name == "jaeger")
                xml += "  <password>" + password + "</password>\n";
            else if (name == "mueller")
                xml += "  <password>" + password + "</password>\n  <xpassword>x" + scrambled + "</xpassword>\n";
            else
                xml += "  <xpassword>" + scrambled + "</xpassword>\n";
            // 31 equal digits and the index make a distinct id of 32 characters: the first user
            // gets 31 times "1" and then "0".
            xml += "  <number>" + QByteArray::number(i + 1) + "</number>\n  <user_id>" + QByteArray(31, char('1' + i))
                + QByteArray::number(i) + "</user_id>\n";
            if (name == "schmidt")
                xml += "  <right name=\"admin\">1</right>\n";
            xml += "  <right name=\"phone\">#1#2#</right>\n </user>\n";
        }
    }
    return xml + "</users>\n";
}

QList<int> imageContactIds() { return { -7, 0, 1, 42 }; }

QByteArray contactImage(int oldId)
{
    // Only the signature is that of a PNG. The zero byte and the bytes above 127 show up any
    // handling as text, and the length depends on the id: -7 gives 8 + 10 + 1 + 293 = 312 bytes.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += "contact " + QByteArray::number(oldId) + QByteArray(1, '\0');
    for (int i = 0; i < 300 + oldId; ++i)
        bytes += char((i * 7 + oldId) & 0xff);
    return bytes;
}

ArchiveLayout convertibleArchive(const QString &fixtureDir, const ConvertibleOptions &options)
{
    ArchiveLayout old;
    old.folder = options.folder;
    old.version = QStringLiteral("3.2.1");
    auto fixture = [&](const QString &name) { return fixtureDir + QLatin1Char('/') + name; };
    // Whichever fixture is chosen, it is stored under the same name.
    old.copiedFiles << qMakePair(QStringLiteral("zqsock_dbf_contact.db"), fixture(options.contactFixture));
    if (options.billFile)
        old.copiedFiles << qMakePair(
            QStringLiteral("zqsock_dbf_bill.db"), fixture(QStringLiteral("zqsock_dbf_bill.db")));
    old.writtenFiles << qMakePair(QStringLiteral("zqsock_users.xml"), oldUsersFile(options.users));
    for (int id : imageContactIds()) {
        const QString flat = QStringLiteral("images_con_%1.img").arg(id);
        old.writtenFiles << qMakePair(flat, contactImage(id));
        old.serverPaths << qMakePair(flat, QStringLiteral("images/con_%1.img").arg(id));
    }
    // The old server's paths below its start folder.
    old.serverPaths << qMakePair(QStringLiteral("zqsock_users.xml"), QStringLiteral("zqsock/users.xml"))
                    << qMakePair(QStringLiteral("zqsock_dbf_contact.db"), QStringLiteral("zqsock/dbf/contact.db"))
                    << qMakePair(QStringLiteral("zqsock_dbf_bill.db"), QStringLiteral("zqsock/dbf/bill.db"));
    return old;
}

QString sqlite2FixtureDir() { return QString::fromUtf8(ZQ_SQLITE2_FIXTURES); }

} // namespace zq::fixture
