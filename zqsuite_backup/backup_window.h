// Main window of the backup program: the archive list, the tool-bar actions,
// the progress pane and the one FTP job that may run at a time.
#pragma once

#include "zqsuite_backup/archive_entry.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>

class ArchiveModel;
class NetCore;
class QAction;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTextEdit;
class QTimer;
class QTreeView;

class BackupWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The window over the archives of archiveBaseFolder(), idle; "-backup"
    // is main's to handle (startBackup and setAutoQuit).
    explicit BackupWindow(QWidget *parent = nullptr);
    ~BackupWindow() override;

    static QString archiveBaseFolder();

    // Set by "-backup": quit after the job's final report, never show a box.
    static void setAutoQuit(bool on);

    bool isBusy() const { return busy; }
    QStringList rememberedServers() const { return servers; }
    ArchiveModel *archiveModel() const { return model; }
    ArchiveEntry currentArchive() const { return selectedArchive; }

    void setBusy(bool b);
    void startBackup(const QString &host, const QString &password);
    void startRestore(const QString &host, const QString &password);
    void rememberServer(const QString &host);
    void hideProgress(bool hide);

public Q_SLOTS:
    void changeArchiveSelection(const QModelIndex &index);
    void stopAction();
    void backupPressed();
    void deletePressed();
    void restorePressed();
    void convertPressed();
    void checkArchivePressed();
    void progressFinished(const QString &message);
    void progressFinished();
    void showError(const QString &errorMsg, const QString &errorDetail, bool fatal);
    void appendProgress(const QString &message, int moveBar);
    void enables();
    void about();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The parts of the construction, in order.
    void createActions();
    void createMenu();
    void createPanes();
    void createArchiveView();
    void connectSignals();
    // The connect dialog for action; false when it was cancelled.
    bool askServer(const QString &action, QString *host, QString *password);
    // A paragraph at the end of the log, scrolled into view.
    void appendLine(const QString &message);
    void connectJob(NetCore *newJob);
    void checkNewArchive(const QString &path, const QString &version, bool updateini);
    void finishUnattended();
    // "-backup": what went wrong goes to standard error, with its file.
    void reportUnattended(const QString &message, int moveBar);
    void showTransfer();

public:
    // SIGTERM, SIGINT, SIGHUP: the job ends as by the abort button, and the
    // program quits with 1 once the server got its control command.
    void abortForSignal();

private:
    QPointer<NetCore> job;
    QStringList servers;
    ArchiveModel *model = nullptr;
    QSortFilterProxyModel *proxy = nullptr;
    QTreeView *view = nullptr;
    QTextEdit *log = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *abortButton = nullptr;
    ArchiveEntry selectedArchive;
    QAction *backupAction = nullptr;
    QAction *restoreAction = nullptr;
    QAction *deleteAction = nullptr;
    QAction *convertAction = nullptr;
    QAction *checkAction = nullptr;
    QString lastHost;
    bool busy = false;
    bool errorShown = false;
    // Unattended run: a broken archive check also counts as a failed backup.
    bool archiveBroken = false;
    bool quitScheduled = false;
    // Unattended run: a warning (a non-fatal error) also fails it.
    bool warned = false;
    // Transfer lines reach the log at most every 100 ms.
    QElapsedTimer lastTransferShown;
    QTimer *transferTimer = nullptr;
    QString pendingTransfer;
    int pendingBar = -1;
    // The last line that named a database, for the verdict that follows it.
    QString lastDatabaseLine;
};
