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

struct StartResult
{
    bool ok = false;
    qint64 pid = 0;
    QString error; // why the start failed (resolution or exec)
};

// Starts a program that outlives us and is not watched afterwards.
StartResult startDetached(const QString &program, const QStringList &args, const QString &workingDir = QString());

// As startDetached, with no terminal or output attached: standard input,
// output and error go to the null device.
StartResult startHidden(const QString &program, const QStringList &args, const QString &workingDir = QString());

struct RunResult
{
    bool ok = false; // started and ended by itself within the time
    int exitCode = -1;
    QByteArray output; // standard output and error, merged
    QString error;
};

// Runs a program to its end (killing it after timeoutMs; -1 waits without limit).
RunResult runAndWait(
    const QString &program, const QStringList &args, const QString &workingDir = QString(), int timeoutMs = 30000);

} // namespace zq::platform
