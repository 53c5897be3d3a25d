/*
 * Connects the archive list, the tool-bar actions and the progress pane to the job that talks to
 * the server. An action asks for host and password, creates a Backup or Restore as a child of the
 * window, and connectJob() leads the job's signals to the log, the bar and showError(). The
 * progressFinished() overload with a message unlocks the window and reloads the list; the one
 * without releases the job. The busy flag decides which actions may start and whether the window
 * may close. In an unattended run the same signals end on standard error, and finishUnattended()
 * turns the recorded flags into the exit code.
 */
#include "zqsuite_backup/backup_window.h"

#include "zqsuite_backup/archive_files.h"
#include "zqsuite_backup/archive_model.h"
#include "zqsuite_backup/backup_job.h"
#include "zqsuite_backup/connect_window.h"
#include "zqsuite_backup/restore_job.h"

#include "zqsuite_backup/zqsock_ctrl.h"

#include "platform/protected_secret.h"
#include "shared/qmrv_about_dialog.h"
#include "suite_facts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Shared by the whole program because setAutoQuit() is static and can run before a window exists.
// abortForSignal() sets it too, so a run that began with a user watching can become unattended
// halfway.
bool autoQuitFlag = false;

// ConnectWindow reads the same key to fill its host box, so a change here has to be made there as
// well.
const QString serversKey() { return QStringLiteral("misc/servers"); }

} // namespace

// The icons live in this library's resources; a static library must
// register them itself.
static void initBackupResources() { Q_INIT_RESOURCE(zqsuite_backup); }

// The order of the steps matters: createArchiveView() needs the view that createPanes() makes, and
// connectSignals() needs the selection model that the view gets together with its model.
BackupWindow::BackupWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // Comes before createActions(), whose icons are named by paths inside these resources.
    initBackupResources();
    createActions();
    createMenu();
    createPanes();
    createArchiveView();
    connectSignals();

    model->loadList();
    for (int c = 0; c < 4; ++c)
        view->resizeColumnToContents(c);
    setWindowTitle(tr("app"));

    // Shows a transfer line that appendProgress() held back when no later call brings it out
    // first.
    transferTimer = new QTimer(this);
    transferTimer->setSingleShot(true);
    connect(transferTimer, &QTimer::timeout, this, &BackupWindow::showTransfer);

    servers = QSettings().value(serversKey()).toStringList();
    busy = false;
    errorShown = false;
    enables();
}

void BackupWindow::createActions()
{
    backupAction = new QAction(QIcon(QStringLiteral(":/images/pbx_recv_off.png")), tr("action_backup"), this);
    restoreAction = new QAction(QIcon(QStringLiteral(":/images/pbx_send_off.png")), tr("action_restore"), this);
    deleteAction = new QAction(QIcon(QStringLiteral(":/images/remove.png")), tr("action_delete"), this);
    convertAction = new QAction(QIcon(QStringLiteral(":/images/pbx_convert_off.png")), tr("action_convert"), this);
    convertAction->setToolTip(tr("action_convert_tooltip"));
    checkAction = new QAction(QIcon(QStringLiteral(":/images/check_db.png")), tr("action_checkarchive"), this);
    checkAction->setToolTip(tr("action_checkarchive"));
    // Object names stay the same while the visible texts are translated, so a lookup with
    // findChild() works in any language.
    backupAction->setObjectName(QStringLiteral("backupAction"));
    restoreAction->setObjectName(QStringLiteral("restoreAction"));
    deleteAction->setObjectName(QStringLiteral("deleteAction"));
    convertAction->setObjectName(QStringLiteral("convertAction"));
    checkAction->setObjectName(QStringLiteral("checkAction"));

    QToolBar *toolBar = addToolBar(tr("app"));
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar->addAction(backupAction);
    toolBar->addAction(restoreAction);
    toolBar->addAction(deleteAction);
    toolBar->addAction(convertAction);
    toolBar->addAction(checkAction);
}

void BackupWindow::createMenu()
{
    QMenu *fileMenu = menuBar()->addMenu(tr("menu_file"));
    QAction *aboutAction = fileMenu->addAction(tr("about"), this, &BackupWindow::about);
    aboutAction->setMenuRole(QAction::AboutRole);
    fileMenu->addSeparator();
    // Like closing the window: refused while a job runs, which would leave the
    // server with its files closed.
    QAction *quitAction = fileMenu->addAction(tr("menu_quit"), this, [this] {
        // close() returns false when closeEvent() ignores the event, so a running job also stops
        // the quit.
        if (close())
            QCoreApplication::quit();
    });
    quitAction->setToolTip(tr("tip_quit"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void BackupWindow::createPanes()
{
    auto *splitter = new QSplitter(Qt::Vertical, this);
    auto *archivesPane = new QGroupBox(tr("archives"), splitter);
    auto *archivesLayout = new QVBoxLayout(archivesPane);
    view = new QTreeView(archivesPane);
    view->setObjectName(QStringLiteral("archiveView"));
    archivesLayout->addWidget(view);

    auto *progressPane = new QGroupBox(tr("progress"), splitter);
    auto *progressLayout = new QVBoxLayout(progressPane);
    log = new QTextEdit(progressPane);
    log->setObjectName(QStringLiteral("progressLog"));
    log->setReadOnly(true);
    progressLayout->addWidget(log);
    auto *barRow = new QHBoxLayout;
    bar = new QProgressBar(progressPane);
    bar->setRange(0, 100);
    abortButton = new QPushButton(tr("action_abort"), progressPane);
    abortButton->setObjectName(QStringLiteral("abortButton"));
    barRow->addWidget(bar);
    barRow->addWidget(abortButton);
    progressLayout->addLayout(barRow);
    splitter->addWidget(archivesPane);
    splitter->addWidget(progressPane);
    // Index 1 is the progress pane: extra height goes to the log rather than to the archive list.
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);
    hideProgress(true);
}

void BackupWindow::createArchiveView()
{
    model = new ArchiveModel(this, archiveBaseFolder());
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setFilterKeyColumn(0);
    // Sorting compares what the model returns under this role, not the displayed text, so the
    // model must supply it for each column that is to sort properly.
    proxy->setSortRole(Qt::UserRole + 1);
    // Gives the view a new selection model. Setting a model again later would leave the connection
    // made in connectSignals() on the old one.
    view->setModel(proxy);
    view->setSortingEnabled(true);
    view->setAlternatingRowColors(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setRootIsDecorated(false);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->sortByColumn(0, Qt::DescendingOrder);
    view->setAllColumnsShowFocus(true);
    view->setFocus();
}

void BackupWindow::connectSignals()
{
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex &current, const QModelIndex &) { changeArchiveSelection(current); });
    connect(backupAction, &QAction::triggered, this, &BackupWindow::backupPressed);
    connect(deleteAction, &QAction::triggered, this, &BackupWindow::deletePressed);
    connect(restoreAction, &QAction::triggered, this, &BackupWindow::restorePressed);
    connect(convertAction, &QAction::triggered, this, &BackupWindow::convertPressed);
    connect(checkAction, &QAction::triggered, this, &BackupWindow::checkArchivePressed);
    connect(abortButton, &QPushButton::clicked, this, &BackupWindow::stopAction);
    connect(model, &ArchiveModel::error, this, &BackupWindow::showError);
    connect(model, &ArchiveModel::progressChanged, this, &BackupWindow::appendProgress);
    // The model's final report goes to the overload that takes a message. It unlocks the window
    // but leaves the job alone, as no job sent it.
    connect(model, &ArchiveModel::progressFinished, this, qOverload<const QString &>(&BackupWindow::progressFinished));
}

BackupWindow::~BackupWindow()
{
    // A job still running when the window goes (the program ends) is cut
    // off, but the server still gets its files back ("restart" or "reboot");
    // the control client finishes on the application before the program exits.
    if (NetCore *running = job.data()) {
        // Cleared and disconnected before abandon(), so that nothing the job emits on its way out
        // reaches a window that is being torn down.
        job = nullptr;
        running->disconnect(this);
        running->abandon();
        delete running;
    }
}

void BackupWindow::setAutoQuit(bool on) { autoQuitFlag = on; }

// Refusing the close keeps a running job alive; the destructor deals with the ends that do not
// pass through here.
void BackupWindow::closeEvent(QCloseEvent *event)
{
    if (busy)
        event->ignore();
    else
        event->accept();
}

void BackupWindow::enables()
{
    // While a job runs, no second job or delete may start from a new selection,
    // and no check: its compaction would rewrite a database that a restore may
    // be uploading.
    // An archive without a version never completed: nothing to restore.
    restoreAction->setEnabled(selectedArchive.isValid() && !selectedArchive.version().isEmpty() && !busy);
    deleteAction->setEnabled(selectedArchive.isValid() && !busy);
    convertAction->setEnabled(selectedArchive.isConvertible());
    checkAction->setEnabled(!selectedArchive.version().isEmpty() && !busy);
}

void BackupWindow::setBusy(bool b)
{
    // Must be set before enables() runs below, which reads it to decide about restore, delete and
    // check.
    busy = b;
    if (b) {
        backupAction->setEnabled(false);
        deleteAction->setEnabled(false);
        restoreAction->setEnabled(false);
        checkAction->setEnabled(false);
    } else {
        // A backup needs no selected archive, so it comes back unconditionally; the other actions
        // depend on the selection and are left to enables().
        backupAction->setEnabled(true);
        enables();
    }
}

void BackupWindow::hideProgress(bool hide)
{
    bar->setVisible(!hide);
    abortButton->setVisible(!hide);
}

// The index comes from the view and so counts rows in sorted order. It is mapped to the model's
// own order first: the archive in the top row may well be row 7 of the model, and entryAt(0) would
// then pick a different one for restore or delete. Without a valid index an empty entry takes the
// place of the old selection.
void BackupWindow::changeArchiveSelection(const QModelIndex &index)
{
    if (index.isValid())
        selectedArchive = model->entryAt(proxy->mapToSource(index).row());
    else
        selectedArchive = ArchiveEntry();
    enables();
}

// Blocks until the dialog closes. On cancel host and password keep what they held, so callers must
// look at the result before using them.
bool BackupWindow::askServer(const QString &action, QString *host, QString *password)
{
    ConnectWindow dialog(this);
    dialog.setWindowTitle(action);
    dialog.setButtonText(action);
    // The host recorded in the selected archive is offered first, for a backup as well as for a
    // restore.
    dialog.setCurrentServer(selectedArchive.host());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *host = dialog.host();
    *password = dialog.password();
    return true;
}

void BackupWindow::backupPressed()
{
    QString host, password;
    if (askServer(tr("action_backup"), &host, &password))
        startBackup(host, password);
}

void BackupWindow::restorePressed()
{
    QString host, password;
    if (selectedArchive.isValid() && askServer(tr("action_restore"), &host, &password))
        startRestore(host, password);
}

// Must run before the job starts, or messages sent during its start would be lost. The job pointer
// is a QPointer and becomes null by itself when the job is deleted elsewhere.
void BackupWindow::connectJob(NetCore *newJob)
{
    job = newJob;
    connect(newJob, &NetCore::progressChanged, this, &BackupWindow::appendProgress);
    connect(newJob, qOverload<QString>(&NetCore::progressFinished), this,
        qOverload<const QString &>(&BackupWindow::progressFinished));
    connect(newJob, qOverload<>(&NetCore::progressFinished), this, qOverload<>(&BackupWindow::progressFinished));
    connect(newJob, &NetCore::error, this, &BackupWindow::showError);
    // The job sets the bar's maximum, so the moveBar values it reports count in its own steps and
    // not in percent.
    connect(newJob, &NetCore::setSteps, bar, &QProgressBar::setMaximum);
}

// Clears what the previous run recorded, locks the actions and only then starts the job, with its
// signals already connected. It needs no dialog, which lets an unattended run call it directly.
void BackupWindow::startBackup(const QString &host, const QString &password)
{
    hideProgress(false);
    bar->setValue(0);
    errorShown = false;
    archiveBroken = false;
    warned = false;
    setBusy(true);

    // Checks prepared during an earlier backup must not be mixed with those that databaseStored()
    // starts during this one.
    model->dropPreparedChecks();
    auto *backup = new Backup(this);
    connectJob(backup);
    connect(backup, &Backup::archived, this, &BackupWindow::checkNewArchive);
    connect(backup, &Backup::databaseStored, model, &ArchiveModel::prepareDatabaseCheck);
    backup->start(host, password);
    lastHost = host;
}

// Runs when the job reports its archive as complete. A failed check does not count as a shown
// error here; archiveBroken only makes an unattended run end with a failure code.
void BackupWindow::checkNewArchive(const QString &path, const QString &version, bool updateini)
{
    if (!model->checkDatabases(path, version, updateini))
        archiveBroken = true;
}

// Checks the archive before a connection is made, so a refused one never touches the server. The
// tests form one chain: the first that fails puts its reason into why and the later ones are
// skipped, which leaves the database check for archives that passed all the others.
void BackupWindow::startRestore(const QString &host, const QString &password)
{
    hideProgress(false);
    bar->setValue(0);
    errorShown = false;
    setBusy(true);

    // An archive without "version.ini" is an unfinished backup (unless it
    // came from a conversion): never put such a partial state on a server.
    QString why;
    if (!model->checkArchive(selectedArchive))
        why = tr("The archive lacks files that its backup.xml names");
    else if (!zq::backup::isRestorableArchive(archiveBaseFolder() + QDir::separator() + selectedArchive.folder()))
        why = tr("The archive is incomplete: its backup never finished (no version.ini)");
    else if (selectedArchive.version().isEmpty())
        why = tr("The archive records no server version");
    else if (!model->checkDatabases(selectedArchive))
        why = tr("A database of the archive failed its check");
    // An empty reason means that each test passed; the text doubles as the verdict, so every
    // branch above has to set it.
    if (why.isEmpty()) {
        auto *restore = new Restore(this);
        connectJob(restore);
        restore->restore(host, password, selectedArchive);
        lastHost = host;
    } else {
        showError(tr("archive_broken"), why, true);
        appendProgress(tr("prot_failed"), -1);
        setBusy(false);
    }
}

void BackupWindow::deletePressed()
{
    if (!selectedArchive.isValid())
        return;
    QMessageBox question(QMessageBox::Warning, tr("warning"),
        zq::backup::textWithArg(tr("confirm_remove"), selectedArchive.folder()), QMessageBox::Yes | QMessageBox::No,
        this);
    // Shown as plain text, so a folder name that contains markup characters appears as it is in
    // the question.
    question.setTextFormat(Qt::PlainText);
    if (question.exec() != QMessageBox::Yes)
        return;
    hideProgress(false);
    bar->setValue(0);
    appendProgress(zq::backup::textWithArg(tr("delete"), selectedArchive.folder()), -1);
    model->deleteBackup(selectedArchive);
    model->loadList();
    setBusy(false);
}

void BackupWindow::convertPressed()
{
    if (!selectedArchive.isConvertible())
        return;
    // The password of the administrator that a conversion adds when the old
    // users file holds no user: a protected secret, never shown or logged.
    QSettings settings;
    model->setDefaultAdminPassword(
        zq::platform::readSecretSetting(settings, QStringLiteral("convert/admin_password")).toUtf8());
    model->convert(selectedArchive);
    // Emptied straight after the conversion, so the model does not keep the password any longer
    // than it needs it.
    model->setDefaultAdminPassword(QByteArray());
    model->loadList();
}

void BackupWindow::checkArchivePressed()
{
    // Repeats the conditions of the action's enabled state, because this public slot can also be
    // called without the action.
    if (selectedArchive.version().isEmpty() || busy)
        return;
    model->checkDatabases(selectedArchive, true);
    model->loadList();
}

// Takes two kinds of message. With moveBar -1 it is a plain log line and appears at once; any
// other value is a transfer line with the new position of the bar, which may be held back or
// replaced by a newer one.
void BackupWindow::appendProgress(const QString &message, int moveBar)
{
    if (autoQuitFlag) {
        // Nobody watches the window: no widget work, only the reports.
        reportUnattended(message, moveBar);
        return;
    }
    if (moveBar == -1) {
        // A transfer line still held back comes first.
        showTransfer();
        if (!message.isEmpty())
            appendLine(message);
        return;
    }
    // A line per transfer costs more than a small file's transfer: the
    // display follows at most every 100 ms, with the latest one.
    pendingTransfer = message;
    pendingBar = moveBar;
    // Transfers at 0, 30 and 60 ms show the idea: the first appears at once, the second is held
    // and starts the timer with 70 ms, the third replaces it, and at 100 ms the third appears. The
    // second never reaches the log.
    if (!lastTransferShown.isValid() || lastTransferShown.elapsed() >= 100)
        showTransfer();
    else if (!transferTimer->isActive())
        transferTimer->start(int(100 - lastTransferShown.elapsed()));
}

// Called by the timer and by whatever must come after the held line. Stopping the timer first
// keeps it from firing for a line already shown, and a pendingBar of -1 means that nothing is
// held. An empty message still moves the bar.
void BackupWindow::showTransfer()
{
    transferTimer->stop();
    if (pendingBar == -1)
        return;
    if (!pendingTransfer.isEmpty())
        appendLine(pendingTransfer);
    bar->setValue(pendingBar);
    pendingTransfer.clear();
    pendingBar = -1;
    lastTransferShown.start();
}

// Recognises messages by their translated text, since the signal carries no kind. The keys and
// contexts must match those the senders use: a key renamed in a sender would no longer match here,
// without any error.
void BackupWindow::reportUnattended(const QString &message, int moveBar)
{
    if (moveBar != -1 || message.isEmpty())
        return;
    // These two lambdas hide the members model and job inside this function.
    auto model = [](const char *key) { return QCoreApplication::translate("ArchiveModel", key); };
    auto job = [](const char *key) { return QCoreApplication::translate("NetCore", key); };
    if (message.startsWith(model("archive_database_check")) || message.startsWith(model("vacuum_database"))) {
        if (message != model("vacuum_database_ok") && message != model("vacuum_database_failed"))
            lastDatabaseLine = message;
        return;
    }
    if (message == model("archive_database_broken") || message == model("vacuum_database_failed")) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(message), qPrintable(lastDatabaseLine));
        return;
    }
    if (message == job("error_close_files") || message == job("error_restart")
        || message == QCoreApplication::translate("Restore", "error_reboot"))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Writes through a cursor of its own, so a selection the user made in the log stays as it is.
void BackupWindow::appendLine(const QString &message)
{
    // Lines carry server texts (file names, error details): plain text only.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block; inserting another would leave a blank first line.
    if (!log->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(message);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

void BackupWindow::progressFinished(const QString &message)
{
    // Brings out the held line before the final message and stops the timer, which could otherwise
    // pull the bar back from its end position afterwards.
    showTransfer();
    appendLine(message);
    bar->setValue(100);
    hideProgress(true);
    model->loadList();
    setBusy(false);
    // A delete also ends here; before any job there is no host to remember.
    if (!errorShown && !lastHost.isEmpty())
        rememberServer(lastHost);
}

void BackupWindow::progressFinished()
{
    // Checks started for an archive that then failed are not reported.
    model->dropPreparedChecks();
    if (!job)
        return;
    // The job may be the sender of the signal being handled, so it is deleted from the event loop
    // and not here. Clearing the pointer tells stopAction() that the job has already been
    // released.
    job->deleteLater();
    job = nullptr;
    if (autoQuitFlag)
        finishUnattended();
}

void BackupWindow::finishUnattended()
{
    // A fatal error, the job's final signal and a stop by signal can all lead here in one run; the
    // first call schedules the exit and the others do nothing.
    if (quitScheduled)
        return;
    quitScheduled = true;
    QTimer::singleShot(1000, qApp, [this] {
        // The code waits for the server's word on "restart".
        zqsock_ctrl::finishRunning(120000);
        const QStringList unconfirmed = zqsock_ctrl::unconfirmed();
        for (const QString &line : unconfirmed)
            std::fprintf(stderr, "%s: %s\n", qPrintable(tr("not confirmed by the server")), qPrintable(line));
        // Errors and a broken archive count together, while warnings and unconfirmed server
        // commands are passed separately. NetCore::exitCode() picks the code.
        QCoreApplication::exit(NetCore::exitCode(errorShown || archiveBroken, warned, !unconfirmed.isEmpty()));
    });
}

// Uses widgets, the job and timers, so it has to be called from the event loop and not from inside
// a signal handler. The flags are set before stopAction(), so that errors raised while the job
// stops go to standard error and open no box.
void BackupWindow::abortForSignal()
{
    std::fprintf(stderr, "%s\n", qPrintable(tr("Stopped by a signal")));
    // No box waits for anyone from here on.
    autoQuitFlag = true;
    errorShown = true;
    if (job)
        stopAction();
    busy = false;
    finishUnattended();
}

// A non-fatal error in a watched window is dropped here; an unattended run prints it and remembers
// it in warned. A fatal one sets errorShown, which keeps the host out of the remembered list and
// makes an unattended run fail, and then unlocks the window.
void BackupWindow::showError(const QString &errorMsg, const QString &errorDetail, bool fatal)
{
    const QString line = errorDetail.isEmpty() ? errorMsg : errorMsg + QLatin1Char(' ') + errorDetail;
    if (autoQuitFlag) {
        // Nobody is there to close a box: every error and warning goes to
        // standard error, and the run goes on to its end.
        std::fprintf(stderr, "%s%s\n", fatal ? "" : "warning: ", qPrintable(line));
        if (!fatal) {
            warned = true;
            return;
        }
        errorShown = true;
        // A job that failed before its connection existed sends no final report.
        if (!job || job->state() == NetCore::Unconnected)
            finishUnattended();
    } else {
        if (!fatal)
            return;
        errorShown = true;
        // The cause stands in the log before whatever the end of the job adds.
        appendLine(line);
        // The box shows rich text for the sake of the line break, so both parts are escaped: a
        // detail such as "<b>" appears as typed.
        QMessageBox box(QMessageBox::Warning, tr("app"),
            errorMsg.toHtmlEscaped() + QStringLiteral("<br>") + errorDetail.toHtmlEscaped(), QMessageBox::NoButton,
            this);
        box.setTextFormat(Qt::RichText);
        box.addButton(tr("Ok"), QMessageBox::AcceptRole);
        box.exec();
    }
    setBusy(false);
    bar->setValue(100);
    hideProgress(true);
}

// Stopping may make the job send its final signal, and progressFinished() then schedules its
// deletion and clears the member. The job is deleted here only if it still exists and the member
// still points to it, which rules out a second deletion.
void BackupWindow::stopAction()
{
    if (!job)
        return;
    QPointer<NetCore> stopped = job;
    stopped->stopAction();
    if (stopped && stopped == job)
        delete stopped.data();
    job = nullptr;
}

// Stores the list at once, so that the next connect dialog already offers the host; a host already
// in the list is not added twice.
void BackupWindow::rememberServer(const QString &host)
{
    if (servers.contains(host))
        return;
    servers.append(host);
    QSettings().setValue(serversKey(), servers);
}

void BackupWindow::about()
{
    QPixmap picture(QStringLiteral(":/images/app_backup.png"));
    QmrvAboutDialog dialog(QStringLiteral("ZQ-Suite Frontend"),
        picture.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation),
        tr("copyright").arg(QStringLiteral(ZQ_SUITE_VERSION), QStringLiteral(ZQ_SUITE_COPYRIGHT_YEARS)), this);
    dialog.exec();
}

QString BackupWindow::archiveBaseFolder() { return zq::backup::archiveBaseFolder(); }
