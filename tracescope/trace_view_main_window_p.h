// Private part of TraceViewMainWindow: the workspace, the fetch run (at most
// one child process with its output file and progress dialog), the parser
// update dialog and the watch on the parser-info file.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

class QFile;
class QFileSystemWatcher;
class QMdiArea;
class QTextBrowser;
class ParserUpdate;
class TraceReadDialog;
class TraceViewMainWindow;

class TraceViewMainWindowPrivate : public QObject
{
    Q_OBJECT

public:
    enum FetchMode { ReadMode = 0, EraseMode = 1 };

    explicit TraceViewMainWindowPrivate(TraceViewMainWindow *owner);
    ~TraceViewMainWindowPrivate() override;

    void runCallFetch(int mode);
    // The setting "path"; a folder dialog when asked or when it is empty,
    // whose result (also the empty one of a cancel) is stored.
    QString defaultPath(bool ask);

    TraceViewMainWindow *q;
    QMdiArea *workspace = nullptr;

    QPointer<QProcess> process;
    QPointer<QFile> outputFile;
    bool outputFailed = false; // a write to the output file went wrong
    QPointer<TraceReadDialog> readDialog;

    QPointer<ParserUpdate> parserUpdate;
    QPointer<QTextBrowser> helpWindow;

    QFileSystemWatcher *watcher = nullptr;
    QString parserInfoPath; // absolute
    QByteArray parserInfoStamp; // identity of the file last loaded

public slots:
    void procStderr();
    void procStdout();
    void procFinished(int exitCode, QProcess::ExitStatus status);
    void procError(QProcess::ProcessError error);
    void reloadParserInfo();
    // Reloads when the file on disk is not the one loaded last.
    void parserInfoMayHaveChanged();

private:
    void watchParserInfo();
    // The parts of a fetch run.
    void showProgress(int mode);
    // The progress dialog's "ok" button enabled: the run is over.
    void endProgress();
    // A new output file for a reading run; false when there is none.
    bool openOutputFile(const QString &number);
    void startChild(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    void closeOutput();
};
