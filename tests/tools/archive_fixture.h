// Generated backup archives for the archive model's and the window's tests
// and for the demo: archive folders with intact and damaged SQLite 3
// databases, empty files, with and without "backup.xml" and "version.ini".
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace zq::fixture {

// An intact SQLite 3 database: a table of names with an index on them.
bool writeGoodDatabase(const QString &path);

// The same database with bytes of its index page overwritten, so that the
// index no longer matches the table rows.
bool writeDamagedDatabase(const QString &path);

// The intact database as a copy taken in the middle of a write: its file
// holds part of an open transaction, its "-journal" beside it the pages to
// roll back.
bool writeDatabaseWithHotJournal(const QString &path);

// The intact database in WAL mode, checkpointed, so no "-wal" file is left.
// With pendingSql, that SQL then commits into a "-wal" file (with its "-shm")
// that stays beside the database. With damageMainFile, the database file
// itself gets the damaged index page afterwards (a pending write of that page
// in the "-wal" file hides the damage from a reader that honours it).
bool writeWalDatabase(const QString &path, const char *pendingSql = nullptr, bool damageMainFile = false);

// One archive folder to generate.
struct ArchiveLayout
{
    QString folder; // folder name below the base folder
    bool backupXml = true; // write "backup.xml" naming every file below
    bool versionIni = true; // write "version.ini"
    QString version; // "server/version"
    QString check; // "status/check"; empty writes none
    QStringList goodDbs; // flattened names of intact databases
    QStringList damagedDbs; // flattened names of damaged databases
    QStringList emptyFiles; // flattened names of 0-byte files
    QStringList listedMissing; // named in "backup.xml", not written
    // (flattened name, path of a file copied byte for byte), such as the
    // SQLite 2 fixtures of the previous generation.
    QList<QPair<QString, QString>> copiedFiles;
    // (flattened name, bytes) of further files written as they are.
    QList<QPair<QString, QByteArray>> writtenFiles;
    // The server path that "backup.xml" names for a flattened name; without
    // an entry the first "_" is taken for the "/".
    QList<QPair<QString, QString>> serverPaths;
};

// Writes the archive below base; false on any failure.
bool writeArchive(const QString &base, const ArchiveLayout &layout);

// A set of archives covering the states the window shows.
QList<ArchiveLayout> demoArchives();

// An unchecked archive of the previous generation (version 3.2.1) holding
// the contact and call-data databases from the SQLite 2 fixtures in
// fixtureDir and, beside them, a damaged copy of the contact database.
ArchiveLayout previousGenerationArchive(const QString &fixtureDir);

// The previous generation's archive "2004-06-01--10-00@pbx" (version
// 3.2.1) that the converter's tests convert, and its variants.
struct ConvertibleOptions
{
    QString folder = QStringLiteral("2004-06-01--10-00@pbx");
    // The SQLite 2 fixture copied as the contact database.
    QString contactFixture = QStringLiteral("zqsock_dbf_contact.db");
    bool billFile = true; // with the call-data database
    bool users = true; // the users file holds the five users, else none
};
// Holds the contact and call-data databases copied from fixtureDir, the
// users file in ISO-8859-1 (admin, schmidt, mueller, jaeger and "k\xf6nig";
// xpassword, plain password or both; schmidt has the admin right) and
// images of the contacts in imageContactIds().
ArchiveLayout convertibleArchive(const QString &fixtureDir, const ConvertibleOptions &options = ConvertibleOptions());
// The users file of convertibleArchive (ISO-8859-1 bytes).
QByteArray oldUsersFile(bool withUsers);
// The old users with their passwords, both in ISO-8859-1.
QList<QPair<QByteArray, QByteArray>> oldUserPasswords();
// The old contact ids that have an image, and the image bytes of each.
QList<int> imageContactIds();
QByteArray contactImage(int oldId);

// The folder of the SQLite 2 fixtures this build was configured with.
QString sqlite2FixtureDir();

} // namespace zq::fixture
