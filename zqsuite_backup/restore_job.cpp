#include "zqsuite_backup/restore_job.h"

#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

using namespace zq::backup;

Restore::Restore(QObject *parent)
    : NetCore(parent)
{
    // Before any receiver of the window: the reboot goes out first.
    connect(this, qOverload<>(&NetCore::progressFinished), this, &Restore::serverReboot);
}

void Restore::restore(const QString &h, const QString &pw, const ArchiveEntry &e)
{
    emit progressChanged(withArg(tr("restore_with"), h), -1);
    dirList.clear();
    nameList.clear();
    removals.clear();
    rebootSent = false;
    entry = e;
    start(h, pw);
}

void Restore::prepareTransfer()
{
    emit progressChanged(tr("prepare_restore"), -1);
    sendCloseFiles();
}

void Restore::backupXmlReceived(int)
{
    if (!xmlBuffer) {
        reportError(QStringLiteral("prot_err_xml_parse"), true);
        return;
    }
    QVector<ServerListEntry> entries;
    QString why;
    // Without the server's list the job cannot go on: it ends.
    if (!parseServerList(xmlBuffer->data(), &entries, &why)) {
        reportError(QStringLiteral("prot_err_xml_parse"), true, why);
        return;
    }
    lastListId = 0;
    for (const ServerListEntry &e : qAsConst(entries)) {
        // A folder listed twice would have its files removed twice, and the
        // second removal fails with the server's files already gone.
        if (e.kind != ServerListEntry::Directory || dirList.contains(e.name))
            continue;
        dirList.append(e.name);
        lastListId = list(e.name.toUtf8());
    }
}

void Restore::fileListed(const QByteArray &name) { removals.append(currentDir.toUtf8() + '/' + name); }

void Restore::listingDone() { uploadArchive(); }

void Restore::uploadArchive()
{
    // Nothing on the server is touched until the whole upload is known to
    // be possible: a compatible server, a readable list, every file there.
    if (m_serverVersion.isEmpty()) {
        reportError(QStringLiteral("version_mismatch"), true, tr("The server version is unknown"));
        return;
    }
    if (!entry.isVersionCompatible(m_serverVersion)) {
        reportError(
            QStringLiteral("version_mismatch"), true, QStringLiteral("%1 / %2").arg(entry.version(), m_serverVersion));
        return;
    }
    const QString folder = m_baseDir + entry.folder() + QDir::separator();
    const QString listPath = folder + QStringLiteral("backup.xml");
    QStringList names;
    QString why;
    if (!readArchiveListFile(listPath, &names, &why)) {
        if (QFile::exists(listPath))
            reportError(QStringLiteral("XML-Fehler"), true, why);
        else
            reportError(QStringLiteral("Kann Datei nicht öffnen: ") + listPath, true, why);
        return;
    }
    QStringList uploads;
    for (const QString &name : qAsConst(names)) {
        const QString flat = flattenedName(name);
        if (isJournalName(flat))
            continue;
        QFile f(folder + flat);
        if (!f.open(QIODevice::ReadOnly)) {
            reportError(QStringLiteral("Kann Datei nicht öffnen: ") + f.fileName(), true, f.errorString());
            return;
        }
        uploads.append(name);
    }
    for (const QByteArray &path : qAsConst(removals))
        remove(path);
    removals.clear();
    for (const QString &name : qAsConst(uploads)) {
        queueUpload(folder + flattenedName(name), name.toUtf8());
        ++fileCount;
        nameList.append(name);
    }
    close();
    emit setSteps(fileCount);
}

void Restore::transferAborted()
{
    // A lost connection brings no completion report; a server that closed
    // its files for us still gets the reboot that follows every end of the
    // connection.
    if (state() == Unconnected && closeFilesSent)
        serverReboot();
}

void Restore::abandoned()
{
    // The end of the connection that never comes would have sent it.
    if (closeFilesSent)
        serverReboot();
}

void Restore::serverReboot()
{
    if (rebootSent)
        return;
    if (m_serverVersion.isEmpty()) {
        emit progressChanged(tr("error_reboot"), -1);
        return;
    }
    rebootSent = true;
    emit progressChanged(tr("reboot"), -1);
    zqsock_ctrl *c = startControl(QStringLiteral("reboot"), false);
    connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, &Restore::authError);
}
