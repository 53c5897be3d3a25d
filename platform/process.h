// Starting other programs: detached, hidden, or run to the end. The program
// is always resolved to an absolute path first and started without a shell,
// so neither its name nor its arguments are ever interpreted.
#pragma once

#include <QString>
#include <QStringList>

namespace zq::platform {

// Absolute path of an executable program file, or empty when there is none.
// A name with a folder part is taken relative to the current directory; a
// bare name is looked for in programDir (default: this program's folder)
// first, then in the folders of PATH.
QString resolveProgram(const QString &program, const QString &programDir = QString());

// Starts programs: detached, hidden, or run to their end. Each call returns
// false when the program could not be found, started or did not end in
// time, and errorString() says why (the last call's reason).
class Launcher
{
public:
    // Starts a program that outlives us and is not watched afterwards.
    bool startDetached(const QString &program, const QStringList &args, const QString &workingDir = QString());
    // As startDetached, with no terminal or output attached: standard input,
    // output and error go to the null device.
    bool startHidden(const QString &program, const QStringList &args, const QString &workingDir = QString());
    // Runs a program to its end (killing it after timeoutMs; -1 waits without
    // limit). True when it started and ended by itself within the time.
    bool run(
        const QString &program, const QStringList &args, const QString &workingDir = QString(), int timeoutMs = 30000);

    qint64 processId() const { return m_pid; } // of the last detached start
    int exitCode() const { return m_exitCode; } // of the last run, -1 without one
    bool timedOut() const { return m_timedOut; } // the last run was killed after timeoutMs
    QByteArray output() const { return m_output; } // standard output and error of the last run, merged
    QString errorString() const { return m_error; }

private:
    bool start(const QString &program, const QStringList &args, const QString &workingDir, bool hidden);
    QString resolveOrExplain(const QString &program);
    void clear();

    qint64 m_pid = 0;
    int m_exitCode = -1;
    bool m_timedOut = false;
    QByteArray m_output;
    QString m_error;
};

} // namespace zq::platform
