/*
 * Drives one job over one FTP connection as a chain of signals, where a state change or a finished
 * command leads to the next step. start() checks the host, takes the folder lock and connects; the
 * login calls prepareTransfer(), and once "close_files" has an outcome continueAfterCloseFiles()
 * fetches "backup.xml", after which the job's hooks queue listings and transfers. Local files wait
 * in m_localFiles under their command id, are opened when that command starts and settled when it
 * finishes. The handlers share the flag aborted, which decides at the close between
 * transferFinished() and transferAborted().
 */
#include "zqsuite_backup/net_core.h"

#include "shared/port_plan.h"
#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstring>

NetCore::NetCore(QObject *parent)
    : FtpClient(parent)
{
    connect(this, &FtpClient::listInfo, this, &NetCore::ftp_listInfo);
    connect(this, &FtpClient::stateChanged, this, &NetCore::ftp_stateChanged);
    connect(this, &FtpClient::commandStarted, this, &NetCore::ftp_commandStarted);
    connect(this, &FtpClient::commandFinished, this, &NetCore::ftp_commandFinished);
    connect(this, &FtpClient::rawCommandReply, this, &NetCore::ftp_rawCommandReply);
    // The separator at the end is part of the value: archive paths are built by appending a folder
    // name directly.
    m_baseDir = zq::backup::archiveBaseFolder() + QDir::separator();
    zq::backup::makeArchiveBaseFolder(m_baseDir);
    QSettings settings;
    const double connectS = settings.value(QStringLiteral("timeouts/connect"), 30).toDouble();
    const double idleS = settings.value(QStringLiteral("timeouts/idle"), 60).toDouble();
    // Settings are seconds, the limits milliseconds: 2.5 becomes 2500. Zero, a negative number or
    // text that is no number falls back to the default.
    setSilenceLimits(connectS > 0 ? int(connectS * 1000) : 30000, idleS > 0 ? int(idleS * 1000) : 60000);
}

void NetCore::setSilenceLimits(int connectMs, int idleMs)
{
    m_connectLimit = connectMs;
    m_idleLimit = idleMs;
    setTimeouts(connectMs, idleMs);
}

int NetCore::exitCode(bool failed, bool warned, bool unconfirmed)
{
    // Failure and warning outrank a missing confirmation: a run that both warned and went
    // unconfirmed yields 1, not 2.
    if (failed || warned)
        return 1;
    return unconfirmed ? 2 : 0;
}

NetCore::~NetCore()
{
    // A download cut short leaves no file behind that looks finished.
    for (const LocalFile &f : qAsConst(m_localFiles)) {
        // Uploads are only read, and a download whose command has not started has no partial file
        // yet, so open downloads are the ones to remove. The QFile objects are children of the job
        // and go with it.
        if (!f.upload && f.file && f.file->isOpen()) {
            f.file->close();
            QFile::remove(f.partialPath);
        }
    }
}

QString NetCore::text(const char *key) { return QCoreApplication::translate("NetCore", key); }

QString NetCore::withArg(const QString &text, const QString &arg) { return zq::backup::textWithArg(text, arg); }

void NetCore::start(QString server, QString pw)
{
    lastListId = -1;
    getXmlId = -1;
    fileCount = 0;
    transferCount = 0;
    password = pw;
    aborted = false;
    m_listRequested = false;
    m_closingSeen = false;
    m_summaryCount = 0;
    m_summaryFolder.clear();
    closeFilesSent = false;
    closeFilesReason.clear();
    serverChosen(server);
    host = server;
    // A host with a path separator or a NUL would also name a folder
    // outside the archive base or cut the name short.
    if (server.contains(QLatin1Char('/')) || server.contains(QChar(0))) {
        // Set although nothing is connected yet, so that a later call of continueAfterCloseFiles()
        // finds the job ended.
        aborted = true;
        emit error(text("net_err_server"), tr("Invalid host name"), true);
        return;
    }
    // One run at a time on an archive base folder.
    m_lock = std::make_unique<zq::backup::ArchiveBaseLock>(QDir::cleanPath(m_baseDir));
    if (!m_lock->isHeld()) {
        aborted = true;
        emit error(tr("The archive folder is in use"), m_lock->errorString(), true);
        return;
    }
    connectToHost(server, quint16(zq::ports::BackupFtpPort));
}

void NetCore::abandon()
{
    // Must come before the hook: the restore job reads aborted there to choose between "restart"
    // and "reboot".
    aborted = true;
    clearPendingCommands();
    abandoned();
}

void NetCore::loginState(QString version, int success)
{
    if (success)
        m_serverVersion = version;
}

void NetCore::stopAction()
{
    // Set before abort() and close(), so the handlers they trigger see a stopped job and the close
    // is reported as "prot_failed".
    aborted = true;
    abort();
    if (state() == Connected || state() == LoggedIn || state() == Connecting || state() == HostLookup)
        close();
    emit error(text("aborted"), QString(), true);
}

void NetCore::ftp_stateChanged(int s)
{
    switch (s) {
    case Connected:
        login(text("zqsuite"), password);
        break;
    case LoggedIn:
        // Their replies are not needed; the commands only set the session up.
        rawCommand("PWD");
        rawCommand("TYPE I");
        prepareTransfer();
        break;
    case Unconnected:
        // The session went while no command ran (the job waits for
        // "close_files"): nothing would ever move the job on.
        if (!m_closingSeen && !aborted && currentCommand() == None)
            reportError(QStringLiteral("net_err_server"), true, tr("The FTP session was lost"));
        break;
    case Closing: {
        m_closingSeen = true;
        // Summaries go out when the folder changes; the last folder has no successor, so its count
        // is flushed here.
        flushTransferSummary();
        QPointer<NetCore> self(this);
        // Remembered from before the hook, because transferFinished() can still fail through
        // reportError(). The text below therefore tests both this value and aborted.
        const bool failed = aborted;
        if (failed)
            transferAborted();
        else
            transferFinished();
        if (!self)
            return;
        // A failed job is never reported as a success.
        emit progressFinished(text(failed || aborted ? "prot_failed" : "prot_ok"));
        if (!self)
            return;
        // The overload without arguments comes last; the restore job sends its final control
        // command from it.
        emit progressFinished();
        break;
    }
    default:
        break;
    }
}

void NetCore::ftp_listInfo(const FtpListEntry &i)
{
    if (!i.isDir)
        fileListed(i.name, i.size);
}

void NetCore::ftp_commandStarted(int id)
{
    // Replies of raw commands carry no id, so ftp_rawCommandReply() takes it from here.
    runningId = id;
    const Command c = currentCommand();
    if (c == List) {
        // dirList holds one folder per queued listing, in queue order. With A and B queued, the
        // first List to start sets currentDir to A, and the entries that follow are filed under A.
        if (!dirList.isEmpty())
            currentDir = dirList.takeFirst();
        return;
    }
    // "backup.xml" goes into a memory buffer, so it needs no local file and does not count as a
    // transfer.
    if ((c == Get && id != getXmlId) || c == Put) {
        if (!openLocalFile(id))
            return;
        ++transferCount;
        const QString name = nameList.isEmpty() ? QString() : nameList.takeFirst();
        countTransfer(name);
        emit progressChanged(withArg(text("copy"), name), transferCount);
    }
}

void NetCore::countTransfer(const QString &name)
{
    // Three transfers from folders A, A and B give "A: 2" when the third starts and "B: 1" at the
    // close.
    const QString folder = zq::backup::serverFileFolder(name);
    if (folder != m_summaryFolder)
        flushTransferSummary();
    m_summaryFolder = folder;
    ++m_summaryCount;
}

void NetCore::flushTransferSummary()
{
    if (m_summaryCount > 0)
        emit progressChanged(tr("%1: %n file(s) transferred", nullptr, m_summaryCount).arg(m_summaryFolder), -1);
    m_summaryCount = 0;
    m_summaryFolder.clear();
}

bool NetCore::openLocalFile(int id)
{
    auto it = m_localFiles.find(id);
    if (it == m_localFiles.end())
        return true;
    LocalFile &f = it.value();
    // The conditional covers both remaining lines: an upload is just opened, while a download is
    // first created as a private file and then opened. Opening this late keeps a long queue from
    // holding a file handle for each entry.
    const bool ok = f.upload ? f.file->open(QIODevice::ReadOnly)
                             : zq::backup::createPrivateFile(f.partialPath)
            && f.file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (ok)
        return true;
    const QString detail = f.file->fileName() + QStringLiteral(": ") + f.file->errorString();
    const QString name = f.upload ? f.file->fileName() : f.finalPath;
    // Act first: the transfer is cut and the close queued before anyone hears.
    aborted = true;
    abort();
    reportError(f.upload ? QStringLiteral("Kann Datei nicht öffnen: ") + name
                         : QStringLiteral("Fehler beim Kopieren von ") + name,
        true, detail);
    return false;
}

void NetCore::releaseLocalFile(int id, bool success)
{
    auto it = m_localFiles.find(id);
    if (it == m_localFiles.end())
        return;
    // A copy, since erase() destroys the entry. It leaves the table before anything is reported,
    // so code run by a slot cannot settle the same file twice.
    const LocalFile f = it.value();
    m_localFiles.erase(it);
    bool flushed = true;
    QString why;
    qint64 received = -1;
    if (f.file->isOpen()) {
        flushed = f.file->flush();
        received = f.file->size();
        // The data reaches the disk before "version.ini" marks the archive
        // complete (one flush of the file system then, not one per file).
        f.file->close();
    }
    delete f.file;
    if (f.upload)
        return;
    // A failed command is only tidied up here, because ftp_commandFinished() reports it
    // afterwards. A flush that failed under a successful command has no other reporter.
    if (!success || !flushed) {
        QFile::remove(f.partialPath);
        if (success)
            reportError(QStringLiteral("Fehler beim Schreiben von: ") + f.finalPath, true,
                f.finalPath + QStringLiteral(": ") + why);
        return;
    }
    // With 1000 bytes listed and 980 received, the partial file goes and the job ends; a listed
    // size of -1 skips the comparison.
    if (f.listedSize >= 0 && received != f.listedSize) {
        // A success reply over a short (or long) copy is no copy.
        QFile::remove(f.partialPath);
        reportError(QStringLiteral("ftp_err_get"), true,
            tr("%1: received %2 bytes, the listing said %3").arg(f.finalPath).arg(received).arg(f.listedSize));
        return;
    }
    // rename() replaces an older file of that name in one step.
    if (std::rename(QFile::encodeName(f.partialPath).constData(), QFile::encodeName(f.finalPath).constData()) != 0) {
        // errno is read before QFile::remove(), which could overwrite it.
        why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(f.partialPath);
        reportError(QStringLiteral("Fehler beim Schreiben von: ") + f.finalPath, true,
            f.finalPath + QStringLiteral(": ") + why);
        return;
    }
    fileStored(f.finalPath);
}

void NetCore::ftp_rawCommandReply(int replyCode, const QString &detail)
{
    // The session set-up's PWD and TYPE I run before the job queues any.
    rawReply(runningId, replyCode, detail);
}

void NetCore::ftp_commandFinished(int id, bool failed)
{
    // The hooks below emit signals whose slots may delete the job, so members are touched again
    // only after this guard was checked.
    QPointer<NetCore> self(this);
    const Command c = currentCommand();
    runningId = 0;
    if (!failed) {
        if (id == getXmlId)
            backupXmlReceived(id);
        if (!self)
            return;
        // A lastListId of 0 means that backupXmlReceived() queued no listing: the end of
        // "backup.xml" is then also the end of the listing phase. Resetting it to -1 keeps
        // listingDone() from running again for later commands.
        if (!aborted && (id == lastListId || lastListId == 0)) {
            lastListId = -1;
            listingDone();
            if (!self)
                return;
        }
        // Freed only after the hooks, as backupXmlReceived() reads the buffer.
        if (id == getXmlId && xmlBuffer) {
            delete xmlBuffer;
            xmlBuffer = nullptr;
        }
        releaseLocalFile(id, true);
        return;
    }
    releaseLocalFile(id, false);
    if (id == getXmlId && xmlBuffer) {
        delete xmlBuffer;
        xmlBuffer = nullptr;
    }
    // A transfer we cut ourselves was already reported.
    if (lastError() == Aborted)
        return;
    // The hook must run first: it may delete the job, which the second operand then detects.
    if (commandFailed(id) || !self)
        return;
    const char *key = "ftp_err_other";
    switch (c) {
    case ConnectToHost:
        key = "net_err_server";
        break;
    case Login:
        key = "ftp_err_password";
        break;
    case List:
        key = "ftp_err_ls";
        break;
    case Get:
        key = "ftp_err_get";
        break;
    case Put:
        key = "fp_err_put";
        break;
    case Remove:
        key = "ftp_err_rm";
        break;
    default:
        break;
    }
    reportError(QString::fromLatin1(key), true);
}

void NetCore::reportError(const QString &key, bool fatal, const QString &detail)
{
    const QString shown = QCoreApplication::translate("NetCore", key.toUtf8().constData());
    const QString why = detail.isEmpty() ? errorString() : detail;
    if (fatal) {
        // Act first, signal last: a slot may run an event loop or drop us.
        aborted = true;
        clearPendingCommands();
        // An orderly close passes through the Closing state, which calls transferAborted() itself.
        // Calling the hook here as well would run it twice, so that is left to the case without a
        // connection.
        if (state() == Connected || state() == LoggedIn)
            close();
        else if (state() == Unconnected)
            transferAborted(); // the connection is gone: no close will say so
    }
    QPointer<NetCore> self(this);
    emit error(shown, why, fatal);
    // With the connection open, the completion report says it once.
    if (fatal && self && state() == Unconnected)
        emit progressChanged(text("prot_failed"), -1);
}

void NetCore::continueAfterCloseFiles()
{
    // Only the first of ok, time-out and failure moves the job on; a job
    // that already ended fetches nothing.
    if (m_listRequested || aborted || state() != LoggedIn)
        return;
    m_listRequested = true;
    if (requiresServerVersion() && m_serverVersion.isEmpty()) {
        // An archive without the server version could never be restored.
        reportError(QStringLiteral("error_close_files"), true,
            closeFilesReason.isEmpty() ? tr("The control login reported no server version")
                                       : tr("No server version: %1").arg(closeFilesReason));
        return;
    }
    emit progressChanged(text("get_xml"), -1);
    fetchBackupXml();
}

void NetCore::fetchBackupXml()
{
    delete xmlBuffer;
    xmlBuffer = new QBuffer(this);
    if (!xmlBuffer->open(QIODevice::WriteOnly)) {
        reportError(QStringLiteral("prot_err_get_backup"), false);
        return;
    }
    // The id is known only once get() returns, so the command must not start inside that call;
    // otherwise it would be taken for an ordinary transfer. The same holds for the table entries
    // made after get() and put().
    getXmlId = get("backup.xml", xmlBuffer, Binary);
}

zqsock_ctrl *NetCore::startControl(const QString &command, bool waitOk)
{
    // Outlives the job; the application frees what is still running at exit.
    auto *c = new zqsock_ctrl(QCoreApplication::instance());
    c->setOkWait(m_controlWait);
    // The login may use both limits in a row: 30000 + 60000 = 90000 ms by default.
    c->setLoginWait(m_connectLimit + m_idleLimit);
    if (command == QLatin1String("close_files")) {
        m_closeFilesClient = c;
        c->start(host, password, command, waitOk);
    } else {
        c->startAfter(m_closeFilesClient, host, password, command, waitOk);
    }
    return c;
}

void NetCore::sendCloseFiles()
{
    // Marks the attempt, not its success: after an abort the restore job relies on it to decide
    // whether the server is owed a control command.
    closeFilesSent = true;
    zqsock_ctrl *c = startControl(QStringLiteral("close_files"), true);
    // Connected before continueAfterCloseFiles(), because slots run in the order of connection and
    // that method puts the reason into its error text.
    connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, [this](const QString &why) { closeFilesReason = why; });
    connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, &NetCore::closeFilesError);
    connect(c, &zqsock_ctrl::okReceived, this, &NetCore::continueAfterCloseFiles);
    connect(c, &zqsock_ctrl::okTimeout, this, &NetCore::continueAfterCloseFiles);
    connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, &NetCore::continueAfterCloseFiles);
    connect(c, &zqsock_ctrl::zqsock_login_state, this, &NetCore::loginState);
}

zqsock_ctrl *NetCore::sendRestart()
{
    zqsock_ctrl *c = startControl(QStringLiteral("restart"), true);
    connect(c, &zqsock_ctrl::zqsock_protocol_failed, this, &NetCore::restartError);
    return c;
}

int NetCore::queueDownload(
    const QByteArray &remote, const QString &partialPath, const QString &finalPath, qint64 listedSize)
{
    LocalFile f;
    f.file = new QFile(partialPath, this);
    f.partialPath = partialPath;
    f.finalPath = finalPath;
    f.listedSize = listedSize;
    const int id = get(remote, f.file, Binary);
    m_localFiles.insert(id, f);
    return id;
}

int NetCore::queueUpload(const QString &path, const QByteArray &remote)
{
    LocalFile f;
    f.file = new QFile(path, this);
    f.finalPath = path;
    f.upload = true;
    const int id = put(f.file, remote, Binary);
    m_localFiles.insert(id, f);
    return id;
}

// Emits directly instead of through reportError(), so neither the queue nor the connection is
// touched.
void NetCore::authError(QString reason) { emit error(text("error_auth"), reason, true); }

// A progress line rather than an error, since a job that needs no server version carries on
// without the confirmation.
void NetCore::closeFilesError() { emit progressChanged(text("error_close_files"), -1); }

void NetCore::restartError() { emit progressChanged(text("error_restart"), -1); }
