// Common base of the backup and restore jobs: one FTP connection to a zqsock
// server driven through fixed phases (login, "close_files", the server's
// "backup.xml", listings, transfers, close), progress and errors as signals,
// and hooks in which the two jobs differ.
#pragma once

#include "zqsuite_backup/ftp_client.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace zq::backup {
class ArchiveBaseLock;
}
class QBuffer;
class QFile;
class zqsock_ctrl;

class NetCore : public FtpClient
{
    Q_OBJECT
public:
    explicit NetCore(QObject *parent = nullptr);
    ~NetCore() override;

    QString serverVersion() const { return m_serverVersion; }
    QString archivePath() const { return m_archivePath; }
    QString baseDir() const { return m_baseDir; }
    // How long "close_files" and "restart" wait for "ok" (tests shorten it).
    void setControlWait(int ms) { m_controlWait = ms; }
    // How long a connection may take to open and a server may stay silent,
    // on the FTP session and the control connections; by default the
    // settings "timeouts/connect" and "timeouts/idle" (seconds, 30 and 60).
    void setSilenceLimits(int connectMs, int idleMs);
    // The exit code of an unattended run: 0 complete and confirmed, 1 failed
    // (or warned), 2 complete but a control command was not confirmed.
    static int exitCode(bool failed, bool warned, bool unconfirmed);
    // Ends the job without a word to anyone (its window is going away):
    // queued commands are dropped, and a server that closed its files for
    // the job gets the control command that follows an abort. The control
    // client lives on the application; delete the job afterwards.
    void abandon();

signals:
    void error(QString errorMsg, QString errorDetail, bool fatal);
    void progressChanged(QString msg, int moveBar);
    void progressFinished(QString msg);
    void progressFinished();
    void setSteps(int steps);

public slots:
    virtual void start(QString server, QString pw);
    void loginState(QString version, int success);
    virtual void stopAction();
    void ftp_stateChanged(int state);
    void ftp_listInfo(const FtpListEntry &i);
    void ftp_commandStarted(int id);
    void ftp_commandFinished(int id, bool error);
    void ftp_rawCommandReply(int replyCode, const QString &detail);
    void authError(QString reason);
    void closeFilesError();
    void restartError();

protected:
    // Hooks, in phase order.
    virtual void prepareTransfer() { }
    virtual void listingDone() { }
    virtual void backupXmlReceived(int id) { Q_UNUSED(id) }
    virtual void serverChosen(const QString &host) { Q_UNUSED(host) }
    virtual void fileListed(const QByteArray &name, qint64 size)
    {
        Q_UNUSED(name)
        Q_UNUSED(size)
    }
    virtual void transferFinished() { }
    // A download has its final name.
    virtual void fileStored(const QString &path) { Q_UNUSED(path) }
    // The job ends after an abort or a fatal error: the connection closes,
    // or it was lost.
    virtual void transferAborted() { }
    // The job is abandoned: send what an abort would have sent.
    virtual void abandoned() { }
    // A command failed; true when the job dealt with it itself.
    virtual bool commandFailed(int id)
    {
        Q_UNUSED(id)
        return false;
    }
    // The reply of a raw command of the job (PWD and TYPE I are not passed).
    virtual void rawReply(int id, int code, const QString &detail)
    {
        Q_UNUSED(id)
        Q_UNUSED(code)
        Q_UNUSED(detail)
    }
    // The job cannot go on without the server version of the control login.
    virtual bool requiresServerVersion() const { return false; }

    // Emits the error (translated key, detail or the FTP error text); a
    // fatal one also ends the job: queue dropped, connection closed.
    void reportError(const QString &key, bool fatal, const QString &detail = QString());
    void fetchBackupXml();
    // Runs the phase after "close_files" once, whichever of its three
    // outcomes (ok, time-out, failure) comes first.
    void continueAfterCloseFiles();
    // Sends "close_files"; its ok, time-out or failure runs
    // continueAfterCloseFiles(), and its login reports the server version.
    void sendCloseFiles();
    zqsock_ctrl *sendRestart();
    // Starts a control command; any but "close_files" waits until the
    // "close_files" exchange has ended.
    zqsock_ctrl *startControl(const QString &command, bool waitOk);

    // A download into path that gets its final name only when it completes;
    // the file is opened when its command starts.
    // A listed size of -1 is not checked.
    int queueDownload(
        const QByteArray &remote, const QString &partialPath, const QString &finalPath, qint64 listedSize = -1);
    // An upload from path, opened when its command starts.
    int queueUpload(const QString &path, const QByteArray &remote);

    // Translation in the context of the job base.
    static QString text(const char *key);
    // A progress text with its "%1"; a table without the entry shows the
    // key and the argument side by side.
    static QString withArg(const QString &text, const QString &arg);

    int lastListId = -1;
    int fileCount = 0;
    int transferCount = 0;
    int getXmlId = -1;
    bool aborted = false;
    QString host;
    QString password;
    QString m_archivePath;
    QString currentDir;
    QString m_baseDir;
    QStringList dirList;
    QStringList nameList;
    QString m_serverVersion;
    QBuffer *xmlBuffer = nullptr;
    bool closeFilesSent = false;
    int m_controlWait = 5000;
    int m_connectLimit = 30000;
    int m_idleLimit = 60000;
    // Id of the FTP command that runs, 0 between commands.
    int runningId = 0;
    // Why "close_files" failed, when it did.
    QString closeFilesReason;

private:
    struct LocalFile
    {
        QFile *file = nullptr;
        QString partialPath; // downloads only
        QString finalPath;
        qint64 listedSize = -1;
        bool upload = false;
    };
    bool openLocalFile(int id);
    // One log line per server folder: how many of its files were transferred.
    void countTransfer(const QString &name);
    void flushTransferSummary();
    void releaseLocalFile(int id, bool success);

    QHash<int, LocalFile> m_localFiles;
    bool m_listRequested = false;
    bool m_closingSeen = false;
    QString m_summaryFolder;
    int m_summaryCount = 0;
    QPointer<zqsock_ctrl> m_closeFilesClient;
    std::unique_ptr<zq::backup::ArchiveBaseLock> m_lock;
};
