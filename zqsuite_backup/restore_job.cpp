/*
 * Restores an archive in two stages, so that a failure in the first leaves the server's own files
 * as they were. After the listings, uploadArchive() checks the whole plan and then queues
 * everything at once: uploads under temporary names with a size check, then deletions and renames,
 * then removal of leftover files. The table steps maps a command id to its role and file, by which
 * replies and failures are judged. failRestore() cleans up or reports, depending on whether
 * replacing has begun, and serverReboot() finally sends the server "restart" or "reboot".
 */
#include "zqsuite_backup/restore_job.h"

#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace zq::backup;

namespace {

// Names as the log shows them: bytes that are not UTF-8 as %XX.
QString shownName(const QByteArray &name)
{
    if (isUtf8Name(name))
        return QString::fromUtf8(name);
    // The characters passed in stay readable; a lone byte E4 in a name shows as "%E4".
    return QString::fromLatin1(name.toPercentEncoding("/ ._-"));
}

QStringList shownNames(const QList<QByteArray> &names)
{
    QStringList out;
    for (const QByteArray &n : names)
        out << shownName(n);
    return out;
}

} // namespace

Restore::Restore(QObject *parent)
    : NetCore(parent)
{
    // Before any receiver of the window: the reboot goes out first.
    connect(this, qOverload<>(&NetCore::progressFinished), this, &Restore::serverReboot);
    connect(this, &FtpClient::commandStarted, this, [this](int id) {
        // Relies on ids rising in queue order: with firstReplaceId 14, command 13 is still a size
        // check and 14 is the first to change the server's files. Cleanup commands get higher ids
        // too, hence the test of cleaning.
        if (firstReplaceId > 0 && id >= firstReplaceId && !cleaning)
            replaceStarted = true;
    });
    connect(this, &FtpClient::commandFinished, this, [this](int id, bool failed) {
        // Only successes are handled here; failures arrive through commandFailed(). Cleanup
        // therefore moves on by either route.
        const auto it = steps.constFind(id);
        if (failed || it == steps.constEnd())
            return;
        if (it->role == Role::Store)
            uploads[it->upload].stored = true;
        else if (it->role == Role::Cleanup)
            removeNextTemporary();
    });
}

// The suffix goes at the end of the full path, so the temporary file lies in the target's folder
// and the later rename stays within it.
QByteArray Restore::temporaryName(const QByteArray &target) { return target + ".zqrestore"; }

void Restore::restore(const QString &h, const QString &pw, const ArchiveEntry &e)
{
    // State of an earlier run must be gone before start() is called, because command ids, stored
    // flags and leftover names would otherwise be applied to the new run.
    emit progressChanged(withArg(tr("restore_with"), h), -1);
    dirList.clear();
    nameList.clear();
    directoryFolders.clear();
    removals.clear();
    listed.clear();
    unkeepableNames.clear();
    uploads.clear();
    steps.clear();
    removedFiles.clear();
    temporariesLeft.clear();
    cleanupQueue.clear();
    firstReplaceId = 0;
    replaceStarted = false;
    cleaning = false;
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
    QStringList folders;
    for (const ServerListEntry &e : qAsConst(entries)) {
        // A folder listed twice would have its files removed twice.
        if (e.kind == ServerListEntry::Directory && !directoryFolders.contains(e.name)) {
            directoryFolders.append(e.name);
            folders.append(e.name);
        }
    }
    // The target folders are listed too: an old file there is deleted
    // before the new one is renamed into its place.
    QStringList names;
    // A list that cannot be read is passed over here, as uploadArchive() reads it again and
    // reports the failure.
    if (readArchiveListFile(m_baseDir + entry.folder() + QDir::separator() + QStringLiteral("backup.xml"), &names)) {
        for (const QString &name : qAsConst(names)) {
            const QString folder = serverFileFolder(name);
            if (!folders.contains(folder))
                folders.append(folder);
        }
    }
    // With no folder to list this stays 0, which the base class takes as the end of the listings,
    // so the upload follows at once. Otherwise the loop leaves the id of the last listing in it.
    lastListId = 0;
    for (const QString &folder : qAsConst(folders)) {
        dirList.append(folder);
        lastListId = list(folder.toUtf8());
    }
}

void Restore::fileListed(const QByteArray &name, qint64)
{
    const QByteArray path = currentDir.toUtf8() + '/' + name;
    listed.insert(path);
    // Files of a folder that only the archive names are noted as present but are not candidates
    // for removal; only folders in the server's own list are replaced as a whole.
    if (!directoryFolders.contains(currentDir))
        return;
    removals.append(path);
    if (!isUtf8Name(name))
        unkeepableNames.append(path);
}

void Restore::listingDone() { uploadArchive(); }

void Restore::uploadArchive()
{
    // Nothing on the server is touched until the whole upload is known to
    // be possible: a compatible server (when its version is known), a
    // readable list, every file there, every server folder covered.
    if (!m_serverVersion.isEmpty() && !entry.isVersionCompatible(m_serverVersion)) {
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
    // Collected apart from uploads until the checks have passed, so an early return leaves no
    // half-built plan behind.
    QVector<Upload> planned;
    for (const QString &name : qAsConst(names)) {
        const QString flat = flattenedName(name);
        if (isJournalName(flat))
            continue;
        // Opened just to prove that it can be read and to take its size; it closes at the end of
        // the loop pass and is opened again when its upload starts.
        QFile f(folder + flat);
        if (!f.open(QIODevice::ReadOnly)) {
            reportError(QStringLiteral("Kann Datei nicht öffnen: ") + f.fileName(), true, f.errorString());
            return;
        }
        Upload u;
        u.name = name;
        u.target = name.toUtf8();
        u.temp = temporaryName(u.target);
        u.size = f.size();
        planned.append(u);
    }
    // Replacing a folder's files with none would empty it.
    for (const QString &dir : qAsConst(directoryFolders)) {
        bool covered = false;
        for (const Upload &u : qAsConst(planned))
            covered = covered || serverFileFolder(u.name) == dir;
        if (!covered) {
            reportError(QStringLiteral("archive_broken"), true,
                tr("The archive is incomplete: it holds no file of the server folder %1").arg(dir));
            return;
        }
    }
    if (!unkeepableNames.isEmpty()) {
        reportError(QStringLiteral("ftp_err_rm"), true,
            tr("%1: the name is not UTF-8; the archive could not put the file back")
                .arg(shownName(unkeepableNames.first())));
        return;
    }
    uploads = planned;
    QSet<QByteArray> temps;
    for (int i = 0; i < uploads.size(); ++i) {
        const Upload &u = uploads.at(i);
        temps.insert(u.temp);
        // Each upload is followed directly by its SIZE command, so a short copy is noticed before
        // the next file is sent.
        steps.insert(queueUpload(folder + flattenedName(u.name), u.temp), { Role::Store, i });
        steps.insert(rawCommand("SIZE " + u.temp), { Role::SizeCheck, i });
        ++fileCount;
        nameList.append(u.name);
    }
    // Only now, with every file on the server under its temporary name,
    // are the old files replaced.
    QSet<QByteArray> targets;
    // Two files with ids counted from 10 take 10 to 13 for upload and size check. If the first has
    // an old copy, its deletion is 14, which becomes firstReplaceId, and RNFR and RNTO follow as
    // 15 and 16.
    for (int i = 0; i < uploads.size(); ++i) {
        const Upload &u = uploads.at(i);
        targets.insert(u.target);
        // Deleting a file that is not there would fail the command and with it the whole restore.
        if (listed.contains(u.target)) {
            const int id = remove(u.target);
            if (firstReplaceId == 0)
                firstReplaceId = id;
            steps.insert(id, { Role::DeleteOld, i });
        }
        const int from = rawCommand("RNFR " + u.temp);
        if (firstReplaceId == 0)
            firstReplaceId = from;
        steps.insert(from, { Role::RenameFrom, i });
        // FTP requires RNTO to follow its RNFR immediately, so nothing may be queued between the
        // two.
        steps.insert(rawCommand("RNTO " + u.target), { Role::RenameTo, i });
    }
    for (const QByteArray &path : qAsConst(removals)) {
        // A target now holds the new file. A temporary name can be in the listing from an earlier
        // run, but by now it has been renamed away, and removing it would fail.
        if (targets.contains(path) || temps.contains(path))
            continue;
        const int id = remove(path);
        if (firstReplaceId == 0)
            firstReplaceId = id;
        steps.insert(id, { Role::Removal, -1 });
        removedFiles.insert(id, path);
    }
    removals.clear();
    // Queued behind all the steps, so the connection closes after the last of them and the end of
    // the job follows from that.
    close();
    emit setSteps(fileCount);
}

bool Restore::commandFailed(int id)
{
    const auto it = steps.constFind(id);
    if (cleaning) {
        // A file that was stored and cannot be removed is named later. An upload that failed may
        // have left nothing, so its failed removal goes unmentioned.
        if (it != steps.constEnd() && it->role == Role::Cleanup && it->upload >= 0 && uploads[it->upload].stored)
            temporariesLeft.append(uploads[it->upload].temp);
        removeNextTemporary();
        return true;
    }
    if (it == steps.constEnd())
        return false; // before the upload: nothing on the server changed
    const char *key = "ftp_err_other";
    if (it->role == Role::Store)
        key = "fp_err_put";
    else if (it->role == Role::DeleteOld || it->role == Role::Removal)
        key = "ftp_err_rm";
    const QString name = it->upload >= 0 ? uploads[it->upload].name : shownName(removedFiles.value(id));
    // Only a failed upload passes its index on, because its temporary file may exist in part
    // without being marked as stored.
    failRestore(QString::fromLatin1(key), name.isEmpty() ? errorString() : name + QStringLiteral(": ") + errorString(),
        it->role == Role::Store ? it->upload : -1);
    return true;
}

void Restore::rawReply(int id, int code, const QString &detail)
{
    const auto it = steps.constFind(id);
    if (cleaning || it == steps.constEnd() || it->upload < 0)
        return;
    Upload &u = uploads[it->upload];
    switch (it->role) {
    case Role::SizeCheck: {
        bool number = false;
        const qint64 held = detail.trimmed().toLongLong(&number);
        // For a file of 4096 bytes, "213 4096" passes. "213 4000" fails and shows 4000, while a
        // reply such as 550 fails and is shown with its code and text.
        if (code != 213 || !number || held != u.size)
            failRestore(QStringLiteral("fp_err_put"),
                tr("%1: the server holds %2 of its %3 bytes")
                    .arg(u.name,
                        number && code == 213 ? QString::number(held)
                                              : QString::number(code) + QLatin1Char(' ') + detail)
                    .arg(u.size));
        break;
    }
    case Role::RenameFrom:
        // 350 is the intermediate reply by which the server accepts the old name and waits for
        // RNTO.
        if (code != 350)
            failRestore(QStringLiteral("ftp_err_other"),
                u.name + QStringLiteral(": RNFR ") + QString::number(code) + QLatin1Char(' ') + detail);
        break;
    case Role::RenameTo:
        // The integer division accepts the whole 2xx class: 250 gives 2, 553 gives 5.
        if (code / 100 != 2)
            failRestore(QStringLiteral("ftp_err_other"),
                u.name + QStringLiteral(": RNTO ") + QString::number(code) + QLatin1Char(' ') + detail);
        else
            u.replaced = true;
        break;
    default:
        break;
    }
}

QString Restore::replacementReport() const
{
    QStringList done, notDone;
    // A file whose old copy is deleted but whose rename has not succeeded counts as not replaced.
    for (const Upload &u : uploads)
        (u.replaced ? done : notDone) << u.name;
    return tr("; replaced: %1; not replaced: %2")
        .arg(done.isEmpty() ? tr("none") : done.join(QStringLiteral(", ")),
            notDone.isEmpty() ? tr("none") : notDone.join(QStringLiteral(", ")));
}

void Restore::failRestore(const QString &key, const QString &detail, int failedUpload)
{
    // The first failure decides; replies that still arrive after it change nothing.
    if (aborted)
        return;
    aborted = true;
    clearPendingCommands();
    // Taken before the signal, since a slot may run an event loop.
    const bool before = !replaceStarted;
    QPointer<Restore> self(this);
    emit error(QCoreApplication::translate("NetCore", key.toUtf8().constData()),
        before ? detail + tr("; the server's files are unchanged") : detail + replacementReport(), true);
    if (!self)
        return;
    if (!before) {
        // Once replacing has begun the temporaries are kept, because for a target already deleted
        // the temporary is the server's only copy. They are listed for the log instead.
        for (const Upload &u : qAsConst(uploads))
            if (u.stored && !u.replaced)
                temporariesLeft.append(u.temp);
        if (state() == Unconnected) {
            emit progressChanged(text("prot_failed"), -1);
            transferAborted();
        } else {
            close();
        }
        return;
    }
    // Must be set before the first removal is queued: it keeps replaceStarted false and sends
    // failures to the cleanup branch of commandFailed().
    cleaning = true;
    // The stored temporaries go, and the one whose upload failed (it may
    // exist in part).
    for (int i = 0; i < uploads.size(); ++i)
        if (uploads.at(i).stored || i == failedUpload)
            cleanupQueue.append(i);
    removeNextTemporary();
}

void Restore::removeNextTemporary()
{
    if (state() != LoggedIn) {
        // The session is gone: what was stored (or in part) stays behind,
        // and is named.
        for (int i : qAsConst(cleanupQueue))
            temporariesLeft.append(uploads.at(i).temp);
        cleanupQueue.clear();
        if (state() == Unconnected) {
            emit progressChanged(text("prot_failed"), -1);
            transferAborted();
        }
        return;
    }
    if (cleanupQueue.isEmpty()) {
        close();
        return;
    }
    // One removal runs at a time, and its end calls this method again. With 0 and 1 queued, 0 is
    // removed, then 1, and the third call finds the queue empty and closes.
    const int i = cleanupQueue.takeFirst();
    steps.insert(remove(uploads.at(i).temp), { Role::Cleanup, i });
}

void Restore::transferAborted()
{
    // A lost connection brings no completion report; a server that closed
    // its files for us still gets its control command.
    if (state() == Unconnected && closeFilesSent)
        serverReboot();
}

void Restore::abandoned()
{
    // The end of the connection that never comes would have sent it.
    if (closeFilesSent)
        serverReboot();
}

void Restore::stopAction()
{
    // Runs first because it sets aborted, which serverReboot() needs for its choice.
    NetCore::stopAction();
    // The window drops the job at once: no end of the connection will say it.
    if (closeFilesSent)
        serverReboot();
}

void Restore::serverReboot()
{
    // The end of the job can reach this method by several routes, such as a stop followed by the
    // closing connection; the flag lets one command through.
    if (rebootSent)
        return;
    if (!temporariesLeft.isEmpty())
        emit progressChanged(
            tr("Temporary files left on the server: %1").arg(shownNames(temporariesLeft).join(QStringLiteral(", "))),
            -1);
    // An empty version means that no control login has reported one, so no command is tried.
    if (m_serverVersion.isEmpty()) {
        emit progressChanged(tr("error_reboot"), -1);
        return;
    }
    rebootSent = true;
    // A failed upload leads to "restart"; a completed restore, or one cut off after the first
    // replacement, leads to "reboot".
    if (aborted && !replaceStarted) {
        // The files are closed and unchanged: they only need reopening.
        emit progressChanged(tr("restart"), -1);
        zqsock_ctrl *c = startControl(QStringLiteral("restart"), true);
        connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, &NetCore::restartError);
        return;
    }
    emit progressChanged(tr("reboot"), -1);
    // Unlike "restart", this does not wait for an "ok", and its failure is raised as a fatal error
    // instead of a progress line.
    zqsock_ctrl *c = startControl(QStringLiteral("reboot"), false);
    connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, &Restore::authError);
}
