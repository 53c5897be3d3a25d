/*
 * Resolves program names to absolute paths and starts them through QProcess without a shell. Each
 * start or run in Launcher first clears the earlier results and then resolves the name, so the
 * accessors speak of the latest call alone. A detached start leaves only a process id behind,
 * while a run waits and keeps the merged output and the exit code.
 */
#include "platform/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace zq::platform {

namespace {

bool isProgramFile(const QString &path)
{
    const QFileInfo fi(path);
    // Folders usually carry execute bits too, so the executable test alone would let them through.
    return fi.isFile() && fi.isExecutable();
}

} // namespace

QString resolveProgram(const QString &program, const QString &programDir)
{
    if (program.isEmpty())
        return {};
    // A slash anywhere rules out the PATH search: "../bin/x" from /opt/a means /opt/bin/x or
    // nothing.
    if (program.contains(QLatin1Char('/'))) {
        const QString abs = QDir::cleanPath(QDir::current().absoluteFilePath(program));
        return isProgramFile(abs) ? abs : QString();
    }
    QStringList folders;
    folders << (programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir);
    const QString path = QString::fromLocal8Bit(qgetenv("PATH"));
    // Empty PATH entries are dropped, so they do not stand for the current directory as they do in
    // a shell.
    for (const QString &dir : path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir;
    for (const QString &dir : qAsConst(folders)) {
        if (dir.isEmpty())
            continue;
        const QString candidate = QDir::cleanPath(QDir(dir).absoluteFilePath(program));
        if (isProgramFile(candidate))
            return candidate;
    }
    return {};
}

void Launcher::clear()
{
    m_pid = 0;
    // Stays -1 unless a run ends normally, which keeps a failure apart from exit code 0.
    m_exitCode = -1;
    m_timedOut = false;
    m_output.clear();
    m_error.clear();
}

// The program's absolute path, or empty with the reason kept.
QString Launcher::resolveOrExplain(const QString &program)
{
    const QString path = resolveProgram(program);
    if (path.isEmpty())
        m_error = QStringLiteral("program not found: ") + program;
    return path;
}

bool Launcher::start(const QString &program, const QStringList &args, const QString &workingDir, bool hidden)
{
    clear();
    const QString path = resolveOrExplain(program);
    if (path.isEmpty())
        return false;
    QProcess p;
    p.setProgram(path);
    p.setArguments(args);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    if (hidden) {
        // A detached child would otherwise inherit our own standard streams.
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    }
    // QProcess reports a failed exec of the detached child back through a pipe.
    if (!p.startDetached(&m_pid)) {
        m_error = QStringLiteral("could not execute ") + path;
        if (!p.errorString().isEmpty())
            m_error += QStringLiteral(": ") + p.errorString();
        return false;
    }
    return true;
}

bool Launcher::startDetached(const QString &program, const QStringList &args, const QString &workingDir)
{
    return start(program, args, workingDir, false);
}

bool Launcher::startHidden(const QString &program, const QStringList &args, const QString &workingDir)
{
    return start(program, args, workingDir, true);
}

bool Launcher::run(const QString &program, const QStringList &args, const QString &workingDir, int timeoutMs)
{
    clear();
    const QString path = resolveOrExplain(program);
    if (path.isEmpty())
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(path, args, QIODevice::ReadOnly);
    // Even a run without limit waits at most 30 seconds for the start. Start and end are waited
    // for separately, each with the full timeoutMs.
    if (!p.waitForStarted(timeoutMs < 0 ? 30000 : timeoutMs)) {
        m_error = QStringLiteral("could not execute ") + path + QStringLiteral(": ") + p.errorString();
        return false;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // kill() does not wait, so this gives the process up to 5 seconds to end before the output
        // it left is read.
        p.waitForFinished(5000);
        m_output = p.readAll();
        m_error = QStringLiteral("timed out: ") + path;
        m_timedOut = true;
        return false;
    }
    m_output = p.readAll();
    // A program ended by a signal has no exit code of its own; its output is still kept.
    if (p.exitStatus() != QProcess::NormalExit) {
        m_error = QStringLiteral("crashed: ") + path;
        return false;
    }
    // Any normal end counts as success, also with a nonzero code, so callers must look at
    // exitCode() themselves.
    m_exitCode = p.exitCode();
    return true;
}

} // namespace zq::platform
