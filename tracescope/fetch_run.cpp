// A fetch run: the fetch tool as a child process whose standard output fills
// a new .tlog file and whose standard error goes to the progress dialog.
#include "tracescope/fetch_run.h"

#include "platform/process.h"
#include "shared/port_plan.h"
#include "tracescope/remote_mode.h"
#include "tracescope/trace_read_dialog.h"
#include "tracescope/trace_view_main_window.h"
#include "tracescope/trace_view_main_window_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

// Builds the tool's command line, leaving out the switches of empty values. Number "12" with
// nothing else set, no remote port and read mode gives: -n 12 -s localhost -u admin -o. The
// password is not among the arguments; callFetchEnvironment passes it.
QStringList callFetchArguments(const FetchParameters &p, int mode, int remotePortBase)
{
    QStringList args;
    if (!p.number.isEmpty())
        args << QStringLiteral("-n") << p.number;
    if (!p.msn.isEmpty())
        args << QStringLiteral("-m") << p.msn;
    if (!p.code.isEmpty())
        args << QStringLiteral("-c") << p.code;
    // A negative port base means there is no remote connection. Otherwise the tool talks to the
    // loopback address as admin, on the line port derived from the base, and the host and user
    // from the settings are ignored.
    if (remotePortBase < 0)
        args << QStringLiteral("-s") << p.host << QStringLiteral("-u") << p.user;
    else
        args << QStringLiteral("-s") << QStringLiteral("127.0.0.1") << QStringLiteral("-u") << QStringLiteral("admin")
             << QStringLiteral("-P") << QString::number(zq::ports::linePort(remotePortBase));
    args << (mode == TraceViewMainWindowPrivate::EraseMode ? QStringLiteral("-e") : QStringLiteral("-o"));
    return args;
}

QProcessEnvironment callFetchEnvironment(const FetchParameters &p, int remotePortBase, QProcessEnvironment base)
{
    const QString key = QStringLiteral("CALLFETCH_PASSWORD");
    // Removed first, so that a value inherited from the viewer's own environment cannot reach the
    // child when no password applies, as in remote mode or with an empty password.
    base.remove(key);
    if (remotePortBase < 0 && !p.password.isEmpty())
        base.insert(key, p.password);
    return base;
}

// Gives the path without suffix. A relative folder is resolved against the current directory, an
// absolute one is kept: folder "/tmp/t" with an empty number gives "/tmp/t/local".
QString fetchOutputBase(const QString &folder, const QString &number)
{
    const QString name = number.isEmpty() ? QStringLiteral("local") : number;
    return QDir::current().absoluteFilePath(folder + QLatin1Char('/') + name);
}

OutputFileResult createFetchOutputFile(const QString &base, QFile *file)
{
    const QString suffix = QStringLiteral(".tlog");
    // A dangling link is taken too: opening it would create its target.
    auto taken = [](const QString &name) { return QFileInfo::exists(name) || QFileInfo(name).isSymLink(); };
    // Tries base.tlog first, then base_0.tlog up to base_9998.tlog, which makes 10000 names before
    // giving up.
    for (int i = -1; i <= 9998; ++i) {
        const QString name = i < 0 ? base + suffix : base + QLatin1Char('_') + QString::number(i) + suffix;
        if (taken(name))
            continue;
        file->setFileName(name);
        // NewOnly fails if the file exists, so a file that appeared after the check above is not
        // overwritten.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return OutputFileResult::Created;
        // Taken by someone else in the meantime: try the next name.
        if (taken(name))
            continue;
        // The name is still free, so the cause is not a clash, and trying further names is given
        // up.
        return OutputFileResult::OpenFailed;
    }
    return OutputFileResult::AllNamesTaken;
}

// Runs up to the start of the child; everything after that happens in the proc slots. Each early
// return after showProgress has to call endProgress, or the progress dialog would stay marked as
// unfinished.
void TraceViewMainWindowPrivate::runCallFetch(int mode)
{
    if (process) {
        QMessageBox::warning(q, QStringLiteral("Callfetch"), tr("proc_active"));
        return;
    }
    FetchParameters p;
    {
        CallFetchParameter parameters(q);
        if (parameters.exec() != QDialog::Accepted)
            return;
        p = parameters.parameters();
    }
    // A run may have been started while the dialog was open.
    if (process)
        return;
    showProgress(mode);
    delete outputFile;
    // Cleared for each run, since a write error left over from the last one would keep
    // procFinished from opening the new file.
    outputFailed = false;
    // Looked up before the output file is created, so a missing tool leaves no empty file behind.
    const QString program = zq::platform::resolveProgram(QStringLiteral("callfetch"));
    if (program.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("TraceScope"),
            tr("proc_error_start") + QStringLiteral("\ncallfetch: ") + tr("not_found"), QMessageBox::Ok, q);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        endProgress();
        return;
    }
    // Only reading creates a file; in erase mode procStdout finds none open and drops what the
    // child prints.
    if (mode == ReadMode && !openOutputFile(p.number)) {
        endProgress();
        return;
    }
    startChild(program, callFetchArguments(p, mode, tracescope::remotePortBase()),
        callFetchEnvironment(p, tracescope::remotePortBase()));
}

void TraceViewMainWindowPrivate::showProgress(int mode)
{
    // The dialog is made once and reused by later runs, hence the clearing of its text and
    // finished mark.
    if (!readDialog)
        readDialog = new TraceReadDialog(q);
    readDialog->clear();
    readDialog->setFinished(false);
    readDialog->appendText(mode == EraseMode ? tr("erasing_log") : tr("reading_data"));
    readDialog->show();
}

void TraceViewMainWindowPrivate::endProgress()
{
    if (readDialog)
        readDialog->setFinished(true);
}

bool TraceViewMainWindowPrivate::openOutputFile(const QString &number)
{
    const QString folder = defaultPath(false);
    // No message is shown here for an empty folder; the run simply ends.
    if (folder.isEmpty())
        return false;
    auto *file = new QFile(q);
    if (createFetchOutputFile(fetchOutputBase(folder, number), file) != OutputFileResult::Created) {
        delete file;
        QMessageBox::warning(q, QStringLiteral("Callfetch"), tr("error_opening_file"));
        return false;
    }
    outputFile = file;
    return true;
}

void TraceViewMainWindowPrivate::startChild(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    auto *child = new QProcess(q);
    // Set before the start, because the slots read the child's output through this member and
    // runCallFetch uses it to refuse a second run. The signals are connected first as well, since
    // a failed start may be reported from within start().
    process = child;
    child->setReadChannel(QProcess::StandardError);
    child->setProcessEnvironment(environment);
    connect(child, &QProcess::readyReadStandardError, this, &TraceViewMainWindowPrivate::procStderr);
    connect(child, &QProcess::readyReadStandardOutput, this, &TraceViewMainWindowPrivate::procStdout);
    connect(child, &QProcess::errorOccurred, this, &TraceViewMainWindowPrivate::procError);
    connect(child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &TraceViewMainWindowPrivate::procFinished);
    child->start(program, arguments, QIODevice::ReadWrite);
}

void TraceViewMainWindowPrivate::procStderr()
{
    if (!process)
        return;
    const QByteArray bytes = process->readAllStandardError();
    if (!bytes.isEmpty() && readDialog)
        readDialog->appendText(QString::fromUtf8(bytes));
}

void TraceViewMainWindowPrivate::procStdout()
{
    if (!process)
        return;
    const QByteArray bytes = process->readAllStandardOutput();
    if (bytes.isEmpty() || !outputFile || !outputFile->isOpen())
        return;
    // A short write only marks the run as failed. Later output is still read and written, so the
    // child is not held up, but the file will not be opened in the viewer.
    if (outputFile->write(bytes) != bytes.size())
        outputFailed = true;
}

void TraceViewMainWindowPrivate::procFinished(int exitCode, QProcess::ExitStatus status)
{
    // What the child wrote just before it ended may not have been read yet.
    procStdout();
    procStderr();
    const bool good = status == QProcess::NormalExit && exitCode == 0;
    if (outputFile && outputFile->isOpen()) {
        // QFile buffers its writes, so a full disk may show only at the flush; the result has to
        // be known before the file is opened for viewing.
        if (!outputFile->flush())
            outputFailed = true;
        outputFile->close();
        // Opened after the close, so the viewer finds the complete file. After a failed run the
        // partial file stays on disk but is not shown.
        if (good && !outputFailed)
            q->openChild(outputFile->fileName());
    }
    endProgress();
    if (readDialog)
        readDialog->appendText(tr("ready"));
    if (process)
        process->deleteLater();
    process = nullptr;
    delete outputFile;
}

void TraceViewMainWindowPrivate::procError(QProcess::ProcessError error)
{
    // Kept before the box, whose event loop may let the end of the run in.
    QPointer<QProcess> child = process;
    if (error == QProcess::FailedToStart) {
        // Done before the box, so the unused file is gone while the message waits for the user.
        closeOutput();
        QMessageBox::warning(q, QStringLiteral("TraceScope"), tr("proc_error_start"));
    } else {
        // A table without the placeholder still shows the number.
        QString text = tr("proc_error");
        // QProcess::Crashed has the value 1, so a text without the placeholder ends in " 1".
        text = text.contains(QLatin1String("%1")) ? text.arg(int(error))
                                                  : text + QLatin1Char(' ') + QString::number(int(error));
        QMessageBox::warning(q, QStringLiteral("TraceScope"), text);
    }
    endProgress();
    // A crashed child still reports its end, which frees it; one that never
    // started does not.
    if (error == QProcess::FailedToStart && child) {
        child->deleteLater();
        // The box ran an event loop, so the member is cleared only if it still points to this
        // child.
        if (process == child)
            process = nullptr;
    }
}

void TraceViewMainWindowPrivate::closeOutput()
{
    // The run never began: the file is empty, so nothing of value goes.
    if (outputFile) {
        const QString name = outputFile->fileName();
        // The size decides whether the file is removed; one that holds data stays on disk. The
        // removal follows the close because Windows does not delete a file that is held open this
        // way.
        const bool empty = outputFile->size() == 0;
        outputFile->close();
        if (empty)
            QFile::remove(name);
        delete outputFile;
    }
}
