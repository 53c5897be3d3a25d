#include "zqsuite_backup/net_core.h"

#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include "shared/placeholders.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

NetCore::NetCore(QObject *parent)
    : FtpClient(parent)
{
    connect(this, &FtpClient::listInfo, this, &NetCore::ftp_listInfo);
    connect(this, &FtpClient::stateChanged, this, &NetCore::ftp_stateChanged);
    connect(this, &FtpClient::commandStarted, this, &NetCore::ftp_commandStarted);
    connect(this, &FtpClient::commandFinished, this, &NetCore::ftp_commandFinished);
    m_baseDir = zq::backup::archiveBaseFolder() + QDir::separator();
    QDir().mkpath(m_baseDir);
}

NetCore::~NetCore()
{
    // A download cut short leaves no file behind that looks finished.
    for (const LocalFile &f : qAsConst(m_localFiles)) {
        if (!f.upload && f.file && f.file->isOpen()) {
            f.file->close();
            QFile::remove(f.partialPath);
        }
    }
}

QString NetCore::text(const char *key) { return QCoreApplication::translate("NetCore", key); }

QString NetCore::withArg(const QString &text, const QString &arg)
{
    if (text.contains(QLatin1String("%1")))
        return fillPlaceholders(text, { arg });
    return text + QLatin1Char(' ') + arg;
}

void NetCore::start(QString server, QString pw)
{
    lastListId = -1;
    getXmlId = -1;
    fileCount = 0;
    transferCount = 0;
    password = pw;
    aborted = false;
    m_listRequested = false;
    closeFilesSent = false;
    serverChosen(server);
    host = server;
    // A host with a path separator or a NUL would also name a folder
    // outside the archive base or cut the name short.
    if (server.contains(QLatin1Char('/')) || server.contains(QChar(0))) {
        aborted = true;
        emit error(text("net_err_server"), tr("Invalid host name"), true);
        return;
    }
    connectToHost(server, FtpPort);
}

void NetCore::abandon()
{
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
    case Closing: {
        QPointer<NetCore> self(this);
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
        fileListed(i.name);
}

void NetCore::ftp_commandStarted(int id)
{
    const Command c = currentCommand();
    if (c == List) {
        if (!dirList.isEmpty())
            currentDir = dirList.takeFirst();
        return;
    }
    if ((c == Get && id != getXmlId) || c == Put) {
        if (!openLocalFile(id))
            return;
        ++transferCount;
        const QString name = nameList.isEmpty() ? QString() : nameList.takeFirst();
        emit progressChanged(withArg(text("copy"), name), transferCount);
    }
}

bool NetCore::openLocalFile(int id)
{
    auto it = m_localFiles.find(id);
    if (it == m_localFiles.end())
        return true;
    LocalFile &f = it.value();
    const bool ok = f.upload ? f.file->open(QIODevice::ReadOnly)
                             : f.file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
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
    const LocalFile f = it.value();
    m_localFiles.erase(it);
    bool flushed = true;
    if (f.file->isOpen()) {
        flushed = f.file->flush();
        f.file->close();
    }
    delete f.file;
    if (f.upload)
        return;
    if (!success || !flushed) {
        QFile::remove(f.partialPath);
        if (success)
            reportError(QStringLiteral("Fehler beim Schreiben von: ") + f.finalPath, true);
        return;
    }
    QFile::remove(f.finalPath);
    if (!QFile::rename(f.partialPath, f.finalPath)) {
        QFile::remove(f.partialPath);
        reportError(QStringLiteral("Fehler beim Schreiben von: ") + f.finalPath, true);
    }
}

void NetCore::ftp_commandFinished(int id, bool failed)
{
    QPointer<NetCore> self(this);
    const Command c = currentCommand();
    if (!failed) {
        if (id == getXmlId)
            backupXmlReceived(id);
        if (!self)
            return;
        if (!aborted && (id == lastListId || lastListId == 0)) {
            lastListId = -1;
            listingDone();
            if (!self)
                return;
        }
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
    if (FtpClient::error() == Aborted)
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
        if (state() == Connected || state() == LoggedIn)
            close();
        else if (state() == Unconnected)
            transferAborted(); // the connection is gone: no close will say so
    }
    QPointer<NetCore> self(this);
    emit error(shown, why, fatal);
    if (fatal && self)
        emit progressChanged(text("prot_failed"), -1);
}

void NetCore::continueAfterCloseFiles()
{
    // Only the first of ok, time-out and failure moves the job on; a job
    // that already ended fetches nothing.
    if (m_listRequested || aborted || state() != LoggedIn)
        return;
    m_listRequested = true;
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
    getXmlId = get("backup.xml", xmlBuffer, Binary);
}

zqsock_ctrl *NetCore::startControl(const QString &command, bool waitOk)
{
    // Outlives the job; the application frees what is still running at exit.
    auto *c = new zqsock_ctrl(QCoreApplication::instance());
    c->setOkWait(m_controlWait);
    c->start(host, ControlPort, password, command, waitOk);
    return c;
}

void NetCore::sendCloseFiles()
{
    closeFilesSent = true;
    zqsock_ctrl *c = startControl(QStringLiteral("close_files"), true);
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

int NetCore::queueDownload(const QByteArray &remote, const QString &partialPath, const QString &finalPath)
{
    LocalFile f;
    f.file = new QFile(partialPath, this);
    f.partialPath = partialPath;
    f.finalPath = finalPath;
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

void NetCore::authError(QString reason) { emit error(text("error_auth"), reason, true); }

void NetCore::closeFilesError() { emit progressChanged(text("error_close_files"), -1); }

void NetCore::restartError() { emit progressChanged(text("error_restart"), -1); }
