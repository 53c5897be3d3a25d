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
    return fi.isFile() && fi.isExecutable();
}

// The program's absolute path, or empty with the reason in *error.
QString resolveOrExplain(const QString &program, QString *error)
{
    const QString path = resolveProgram(program);
    if (path.isEmpty())
        *error = QStringLiteral("program not found: ") + program;
    return path;
}

StartResult start(const QString &program, const QStringList &args, const QString &workingDir, bool hidden)
{
    StartResult r;
    const QString path = resolveOrExplain(program, &r.error);
    if (path.isEmpty())
        return r;
    QProcess p;
    p.setProgram(path);
    p.setArguments(args);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    if (hidden) {
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    }
    // QProcess reports a failed exec of the detached child back through a pipe.
    if (!p.startDetached(&r.pid)) {
        r.error = QStringLiteral("could not execute ") + path;
        if (!p.errorString().isEmpty())
            r.error += QStringLiteral(": ") + p.errorString();
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace

QString resolveProgram(const QString &program, const QString &programDir)
{
    if (program.isEmpty())
        return {};
    if (program.contains(QLatin1Char('/'))) {
        const QString abs = QDir::cleanPath(QDir::current().absoluteFilePath(program));
        return isProgramFile(abs) ? abs : QString();
    }
    QStringList folders;
    folders << (programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir);
    const QString path = QString::fromLocal8Bit(qgetenv("PATH"));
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

StartResult startDetached(const QString &program, const QStringList &args, const QString &workingDir)
{
    return start(program, args, workingDir, false);
}

StartResult startHidden(const QString &program, const QStringList &args, const QString &workingDir)
{
    return start(program, args, workingDir, true);
}

RunResult runAndWait(const QString &program, const QStringList &args, const QString &workingDir, int timeoutMs)
{
    RunResult r;
    const QString path = resolveOrExplain(program, &r.error);
    if (path.isEmpty())
        return r;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(path, args, QIODevice::ReadOnly);
    if (!p.waitForStarted(timeoutMs < 0 ? 30000 : timeoutMs)) {
        r.error = QStringLiteral("could not execute ") + path + QStringLiteral(": ") + p.errorString();
        return r;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        r.output = p.readAll();
        r.error = QStringLiteral("timed out: ") + path;
        return r;
    }
    r.output = p.readAll();
    if (p.exitStatus() != QProcess::NormalExit) {
        r.error = QStringLiteral("crashed: ") + path;
        return r;
    }
    r.ok = true;
    r.exitCode = p.exitCode();
    return r;
}

} // namespace zq::platform
