// The files of a backup archive: the base folder, archive folder names,
// flattened file names, the archive's "backup.xml" and "version.ini", and
// the server's own "backup.xml" that every backup and restore starts from.
// Readers take bytes and give records or an error text; they do no I/O of
// their own beyond the named file.
#pragma once

#include "zqsuite_backup/archive_entry.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace zq::backup {

// "~/zqsuite_backups" when that folder exists, else the roaming
// configuration folder + "/Tarnwick/Zq-Suite Backups"; no trailing separator.
QString archiveBaseFolder();

// Archives hold the exchange's users file with its passwords and every
// database: their folders are 0700 and their files 0600.
//
// Creates the base folder (missing parents as usual, the folder itself
// 0700). A base folder that exists with rights for group or others is left
// as it is, with a warning line. False when it cannot be created.
bool makeArchiveBaseFolder(const QString &path);
// Creates one archive folder, mode 0700; false when it cannot.
bool makeArchiveFolder(const QString &path);
// Creates path empty (or cuts an existing file to nothing) with mode 0600,
// so that whoever writes it next writes a private file.
bool createPrivateFile(const QString &path);
// Sets every file directly in folder to 0600 and the folder to 0700 (for
// files that a library created with its own modes).
bool makeArchivePrivate(const QString &folder);

// "yyyy-MM-dd--hh-mm@host" for the local time when; when that name is taken
// in base, the stem + "-N" + "@host" with the smallest free N from 1.
QString archiveFolderName(const QDateTime &when, const QString &host, const QString &base);

// The folder name contains an archive folder name (searched, not anchored).
bool isArchiveFolderName(const QString &name);

// The archive-side name of a server path: every "/" becomes "_".
QString flattenedName(const QString &serverPath);
// Journal files are neither required in an archive nor restored.
bool isJournalName(const QString &flattened);

// Where the n-th download of an archive is stored while it runs; it gets
// its flattened name only once all of its bytes arrived. The name holds no
// "_", so no flattened name (each keeps its folder's "/" as "_") is ever
// overwritten by a download still in progress.
QString partialFileName(int n);
// The name is one that partialFileName gives, or a compaction's copy and
// the files SQLite keeps beside it.
bool isPartialFileName(const QString &name);

// The archive's "backup.xml": the server paths of the archived files, in
// transfer order. False with *error set when the bytes are not XML.
bool parseArchiveList(const QByteArray &bytes, QStringList *names, QString *error = nullptr);
QByteArray archiveListBytes(const QStringList &names);
bool readArchiveListFile(const QString &path, QStringList *names, QString *error = nullptr);
bool writeArchiveListFile(const QString &path, const QStringList &names);

// One counting child of the server's "backup.xml".
struct ServerListEntry
{
    enum Kind { File, Directory };
    Kind kind = File;
    QString name;
};

// The server's "backup.xml": its "file" and "directory" children with a
// "name", in document order; anything else is skipped.
bool parseServerList(const QByteArray &bytes, QVector<ServerListEntry> *entries, QString *error = nullptr);

// The folder of a server file entry: the text before the last "/", or ".".
QString serverFileFolder(const QString &path);

// "version.ini" of an archive folder.
struct VersionIni
{
    bool exists = false;
    QString serverVersion; // "server/version" as stored
    QString check; // "status/check" as stored
};
VersionIni readVersionIni(const QString &archiveFolder);
// Writes "server/version" and flushes it to disk; false on failure.
bool writeServerVersion(const QString &archiveFolder, const QString &version);
// Writes "status/check" ("ok" or "broken") only when "version.ini" exists.
bool writeCheckStatus(const QString &archiveFolder, bool ok);

// The archive's version by the version rules: "server/version" without a
// trailing "LM" and the character before it; without "version.ini" "4.0.0"
// when "dbf4_call_history.db" is there, else "3.0.0". Sets the version, the
// convertible flag and, from "status/check", the check status of entry.
void applyArchiveVersion(ArchiveEntry &entry, const QString &archiveFolder);

// A backup writes "version.ini" last, so an archive without it is an
// unfinished backup, unless it is the product of a conversion (which lists
// the three converter entries first and writes no "version.ini").
bool isRestorableArchive(const QString &archiveFolder);

// The three entries of a converted archive's "backup.xml", in order.
QStringList convertedArchiveList();

// A progress text with its "%1" filled; a table without the entry gives
// the bare key, shown with the argument beside it, so no path is lost.
QString textWithArg(const QString &text, const QString &arg);

// Flushes a file's or a folder's data to the disk (fsync); false on failure.
bool syncToDisk(const QString &path);
// Flushes everything written to the file system that holds path (syncfs):
// thousands of archived files in one go.
bool syncFileSystem(const QString &path);

// An exclusive lock on the archive base folder for one run: two runs at
// once would interleave their control commands on the server.
class ArchiveBaseLock
{
public:
    explicit ArchiveBaseLock(const QString &baseFolder);
    ~ArchiveBaseLock();
    ArchiveBaseLock(const ArchiveBaseLock &) = delete;
    ArchiveBaseLock &operator=(const ArchiveBaseLock &) = delete;
    bool isHeld() const { return m_fd >= 0; }
    // Why the lock is not held.
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

// The bytes are valid UTF-8, so the name survives the archive's text list.
bool isUtf8Name(const QByteArray &name);

} // namespace zq::backup
