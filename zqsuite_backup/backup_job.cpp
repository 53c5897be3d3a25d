/*
 * Makes a backup archive of a server: the server's own "backup.xml" decides which folders are
 * listed, the listings decide which files are fetched, and "version.ini" seals the result.
 * Listings fill archiveNames together with the raw names and sizes; that list is written to the
 * archive first and then read back to queue the downloads. While files arrive, each database is
 * announced as soon as it and its companion files are stored, so its check can start early. The
 * server closes its files for the backup, so the ends of a run handled here go through
 * restartOnce.
 */
#include "zqsuite_backup/backup_job.h"

#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSet>

using namespace zq::backup;

Backup::Backup(QObject *parent)
    : NetCore(parent)
{
}

// The state of an earlier run is emptied, so that a second backup with the same object does not
// take over its names, sizes or database counts. If restartSent stayed true, restartOnce would
// send nothing this time.
void Backup::start(QString server, QString pw)
{
    restartSent = false;
    databaseFilesDue.clear();
    companionOf.clear();
    archiveNames.clear();
    listedBytes.clear();
    listedSizes.clear();
    directoryFiles.clear();
    NetCore::start(server, pw);
    filesToGet.clear();
    foldersToCheck.clear();
}

void Backup::serverChosen(const QString &h) { emit progressChanged(withArg(tr("backup_with"), h), -1); }

void Backup::prepareTransfer()
{
    // m_baseDir is joined without a separator, so it has to end with one. A second backup of the
    // same host within one minute gets "-1" before the "@" and so a folder of its own.
    m_archivePath = m_baseDir + archiveFolderName(QDateTime::currentDateTime(), host, m_baseDir);
    dirList.clear();
    nameList.clear();
    // The folder comes before sendCloseFiles: when it cannot be made, the server has not yet been
    // asked to close anything.
    if (!makeArchiveFolder(m_archivePath)) {
        reportError(QStringLiteral("Fehler beim Schreiben von: ") + m_archivePath, true);
        return;
    }
    emit progressChanged(tr("prepare_backup"), -1);
    sendCloseFiles();
}

void Backup::backupXmlReceived(int)
{
    if (!xmlBuffer) {
        reportError(m_archivePath + QDir::separator() + QStringLiteral("XML-Fehler"), true);
        return;
    }
    const QByteArray bytes = xmlBuffer->data();
    QVector<ServerListEntry> entries;
    QString why;
    // Without the server's list there is nothing to back up: the job ends
    // instead of waiting for an abort.
    if (!parseServerList(bytes, &entries, &why)) {
        reportError(QStringLiteral("XML-Fehler"), true, why);
        return;
    }
    archiveNames.clear();
    lastListId = 0;
    // Each folder is listed once, even when named both ways.
    QSet<QString> listed;
    auto listFolder = [&](const QString &folder) {
        if (listed.contains(folder))
            return;
        listed.insert(folder);
        dirList.append(folder);
        // Each call overwrites the id, so after the loop it belongs to the last listing requested,
        // or is 0 when the server's list named nothing.
        lastListId = list(folder.toUtf8());
    };
    for (const ServerListEntry &e : qAsConst(entries)) {
        if (e.kind == ServerListEntry::File) {
            const QString folder = serverFileFolder(e.name);
            // "users.xml" and "./users.xml" both name the start folder's file,
            // keyed as the listing will name it.
            const QString key = folder == QLatin1String(".") && !e.name.startsWith(QLatin1String("./"))
                ? QStringLiteral("./") + e.name
                : e.name;
            filesToGet[key] = true;
            if (!foldersToCheck.contains(folder)) {
                foldersToCheck[folder] = true;
                listFolder(folder);
            }
        } else {
            // The count starts at 0 and fileListed raises it; listingDone warns about a folder
            // still at 0.
            directoryFiles.insert(e.name, 0);
            listFolder(e.name);
        }
    }
    qDebug() << "foldersToCheck" << foldersToCheck.keys();
    qDebug() << "dirList" << dirList;
    qDebug() << "filesToGet" << filesToGet.keys();
}

void Backup::fileListed(const QByteArray &name, qint64 size)
{
    if (aborted)
        return;
    const QString full = currentDir + QLatin1Char('/') + QString::fromUtf8(name);
    // In a folder known from a file entry only the named files count; a folder known from a
    // directory entry alone gives all its files. This test precedes the UTF-8 test, so an
    // unreadable name that nobody asked for is skipped and does not end the backup.
    if (foldersToCheck.contains(currentDir) && !filesToGet.contains(full))
        return;
    // The message shows the raw bytes percent-encoded: a byte 0xFC in the name appears as "%FC"
    // instead of a replacement character.
    if (!isUtf8Name(name)) {
        // The archive's list is text: the name would come back as another.
        reportError(QStringLiteral("Fehler beim Kopieren von ") + full, true,
            tr("%1: the name is not UTF-8 and cannot be kept in the archive")
                .arg(QString::fromLatin1((currentDir.toUtf8() + '/' + name).toPercentEncoding("/ ._-"))));
        return;
    }
    // A name listed twice is taken once. A second copy in archiveNames would collide with itself
    // in getArchiveFiles and end the backup.
    if (listedBytes.contains(full))
        return;
    archiveNames.append(full);
    // The exact bytes are kept for the download request. The same table also records what was
    // listed, which listingDone relies on.
    listedBytes.insert(full, currentDir.toUtf8() + '/' + name);
    listedSizes.insert(full, size);
    auto counted = directoryFiles.find(currentDir);
    if (counted != directoryFiles.end())
        ++counted.value();
    ++fileCount;
}

// The list is on disk before the first download, so ArchiveModel::deleteBackup can clear the
// folder of a backup that breaks off; without the list it cannot remove the files.
bool Backup::writeArchiveXml()
{
    const QString path = m_archivePath + QDir::separator() + QStringLiteral("backup.xml");
    if (!writeArchiveListFile(path, archiveNames)) {
        reportError(QStringLiteral("Fehler beim Schreiben von: ") + path, true);
        return false;
    }
    return true;
}

void Backup::listingDone()
{
    // A file that the server names must be in the archive.
    for (auto it = filesToGet.constBegin(); it != filesToGet.constEnd(); ++it) {
        if (!listedBytes.contains(it.key())) {
            reportError(QStringLiteral("ftp_err_get"), true,
                tr("%1: named in the server's backup.xml, but not in its listing").arg(it.key()));
            return;
        }
    }
    for (auto it = directoryFiles.constBegin(); it != directoryFiles.constEnd(); ++it) {
        if (it.value() == 0 && !foldersToCheck.contains(it.key())) {
            // A restore of this archive is refused: it would empty the folder.
            const QString warning = tr("The server folder %1 lists no file").arg(it.key());
            emit progressChanged(warning, -1);
            emit error(warning, it.key(), false);
        }
    }
    if (!writeArchiveXml())
        return;
    emit setSteps(fileCount);
    getArchiveFiles();
}

void Backup::getArchiveFiles()
{
    const QString listPath = m_archivePath + QDir::separator() + QStringLiteral("backup.xml");
    QStringList names;
    QString why;
    if (!readArchiveListFile(listPath, &names, &why)) {
        reportError(QFile::exists(listPath) ? QStringLiteral("Fehler beim Interpretieren der XML-Informationsdatei")
                                            : QStringLiteral("Fehler beim öffnen von ") + listPath,
            true, why);
        return;
    }
    // Maps each flattened name to the server path that claimed it.
    QHash<QString, QString> flatOwners;
    for (const QString &name : qAsConst(names)) {
        const QString flat = flattenedName(name);
        // "a/b_c" and "a_b/c" would share one archive file.
        const auto owner = flatOwners.constFind(flat);
        if (owner != flatOwners.constEnd()) {
            reportError(QStringLiteral("Fehler beim Kopieren von ") + name, true,
                tr("%1 and %2 are both stored as %3").arg(owner.value(), name, flat));
            return;
        }
        flatOwners.insert(flat, name);
        const QString local = m_archivePath + QDir::separator() + flat;
        const QByteArray remote = listedBytes.value(name, name.toUtf8());
        qDebug() << "FTP GET" << name << "into" << local;
        // The name was inserted just above, so the size is 1 for the first file and grows by one
        // per file: no two downloads share a partial file. A size of -1 stands for a file without
        // a listed size.
        queueDownload(remote, m_archivePath + QDir::separator() + partialFileName(flatOwners.size()), local,
            listedSizes.value(name, -1));
        nameList.append(name);
    }
    // The check of a current database may run while the rest arrives, once
    // the files it reads are there.
    if (!m_serverVersion.startsWith(QLatin1String("3."))) {
        // Servers of version "3." are left out because ArchiveModel::checkDatabases uses the
        // SQLite 2 check for them and ignores an early result.
        for (auto it = flatOwners.constBegin(); it != flatOwners.constEnd(); ++it) {
            if (!it.key().endsWith(QLatin1String(".db"), Qt::CaseInsensitive))
                continue;
            // Counts the database and those companions that are really in the archive: "x.db" with
            // only "x.db-wal" gives 2. SQLite may need the journal or WAL to read the database
            // correctly, so the check must wait for them.
            int due = 1;
            for (const char *suffix : { "-journal", "-wal", "-shm" }) {
                const QString companion = it.key() + QLatin1String(suffix);
                if (flatOwners.contains(companion)) {
                    companionOf.insert(companion, it.key());
                    ++due;
                }
            }
            companionOf.insert(it.key(), it.key());
            databaseFilesDue.insert(it.key(), due);
        }
    }
    close();
    QDir().rmdir(m_archivePath);
}

void Backup::transferFinished()
{
    // "version.ini" comes last: its presence marks a complete archive.
    if (!writeServerVersion(m_archivePath, m_serverVersion)) {
        // Without "version.ini" the archive counts as unfinished, so the run is marked aborted and
        // archived is not emitted.
        aborted = true;
        restartOnce();
        emit error(QStringLiteral("Fehler beim Schreiben von: ") + m_archivePath + QDir::separator()
                + QStringLiteral("version.ini"),
            QString(), true);
        return;
    }
    restartOnce();
    emit archived(m_archivePath, m_serverVersion, true);
}

// Looks up the file name alone and counts down its database. With 2 files due, the first leaves 1
// and returns, the second reaches 0 and emits the signal, in whichever order they arrive. This
// relies on each file being reported once.
void Backup::fileStored(const QString &path)
{
    const auto db = companionOf.constFind(QFileInfo(path).fileName());
    if (db == companionOf.constEnd())
        return;
    auto due = databaseFilesDue.find(db.value());
    if (due == databaseFilesDue.end() || --due.value() > 0)
        return;
    emit databaseStored(m_archivePath + QDir::separator() + db.value());
}

void Backup::transferAborted() { restartOnce(); }

void Backup::abandoned() { restartOnce(); }

void Backup::stopAction()
{
    restartOnce();
    NetCore::stopAction();
}

// Several endings can follow one another, such as a stop and then an abort; only the first sends
// the restart. Nothing is sent when the server was not asked to close its files.
void Backup::restartOnce()
{
    // The server closed its files for us; whatever became of the backup,
    // it gets them back.
    if (!closeFilesSent || restartSent)
        return;
    // Set before sending, so that a call that comes back here from within sendRestart does
    // nothing.
    restartSent = true;
    sendRestart();
}
