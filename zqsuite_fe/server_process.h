// The frontend's own zqsock server, run as a child process: started from
// "../zqserver" with the port base, the language and a stop event name,
// its output drained (the end of its standard error kept, to say why it
// ended), stopped through the named event with a fallback.
//
// The main window owns one: start() after its widgets exist, finished()
// quits the application, stop() from the close handling (true: refuse the
// close and wait; stopTimedOut() then quits as well).
#pragma once

#include <QObject>
#include <QProcess>
#include <QTimer>

struct ServerProcessOptions
{
    QString program = QStringLiteral("../zqserver/zqsock.exe"); // relative to the working directory
    QString folder = QStringLiteral("../zqserver");
    int startTimeout = 30000; // ms to wait for the start
    int startPause = 1000; // ms the server gets to open its ports
    int stopFallback = 6000; // ms after the stop event before giving up on it
};

class ServerProcess : public QObject
{
    Q_OBJECT
public:
    explicit ServerProcess(QObject *parent = nullptr, const ServerProcessOptions &options = {});
    // Kills a server that still runs: it lives no longer than the frontend.
    ~ServerProcess() override;

    // "stop_pid_<our process id>"
    static QString stopEventName();
    // The arguments the server gets: -d -b <base> -l <language> -E <event>.
    static QStringList arguments(int portBase, const QString &language);

    // Starts the server and waits for it (then pauses). False when it did not
    // start in time, or when its program file or a folder above it could be
    // changed by others (then it is not run); errorString() says why (the
    // window warns "exec_failed").
    bool start(int portBase, const QString &language);
    // Signals the stop event. True when it was there: the server should end
    // soon, and stopTimedOut() follows if it does not. False when there is no
    // event (the window then closes at once).
    bool stop();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // True once stop() reached the server's event.
    bool stopRequested() const { return m_stopRequested; }
    // The last lines the server wrote to its standard error.
    QString stderrTail(int lines = 10) const;
    // The server crashed or ended with an exit code other than 0.
    bool endedWithFailure() const { return m_process.exitStatus() == QProcess::CrashExit || m_process.exitCode() != 0; }
    // Why the server ended: its exit code (or that it crashed), then the last
    // lines of its standard error.
    QString endReason() const;
    QString errorString() const { return m_error; }
    QProcess *process() { return &m_process; }

signals:
    void finished(); // the server ended, for whatever reason
    void stopTimedOut();

public slots:
    void readFromStdout();
    void readFromStderr();

private:
    ServerProcessOptions m_options;
    QProcess m_process;
    QTimer m_fallback;
    QString m_error;
    QByteArray m_stderrTail; // at most MaxStderrTail bytes
    bool m_stopRequested = false;
    static constexpr int MaxStderrTail = 4096;
    static constexpr int MaxStderrLine = 300; // a box shows no more of one line
};
