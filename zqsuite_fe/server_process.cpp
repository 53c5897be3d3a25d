#include "zqsuite_fe/server_process.h"

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/program_file.h"
#include "platform/trusted_path.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QThread>

ServerProcess::ServerProcess(QObject *parent, const ServerProcessOptions &options)
    : QObject(parent)
    , m_options(options)
{
    m_fallback.setSingleShot(true);
    connect(&m_fallback, &QTimer::timeout, this, &ServerProcess::stopTimedOut);
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
        m_fallback.stop();
        readFromStderr();
        if (!m_stopRequested)
            qDebug().noquote() << "ServerProcess: the server ended:" << endReason();
        emit finished();
    });
    // The server's output is of no use to us, but an undrained pipe would
    // stall it once full. The end of its standard error says why it ended.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ServerProcess::readFromStdout);
    connect(&m_process, &QProcess::readyReadStandardError, this, &ServerProcess::readFromStderr);
}

ServerProcess::~ServerProcess()
{
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ServerProcess::stopEventName() { return QStringLiteral("stop_pid_%1").arg(QCoreApplication::applicationPid()); }

QStringList ServerProcess::arguments(int portBase, const QString &language)
{
    return { QStringLiteral("-d"), QStringLiteral("-b"), QString::number(portBase), QStringLiteral("-l"), language,
        QStringLiteral("-E"), stopEventName() };
}

bool ServerProcess::start(int portBase, const QString &language)
{
    m_error.clear();
    m_stderrTail.clear();
    m_stopRequested = false;
    // Both paths are relative to our working directory; the program is made
    // absolute because the child starts in its own folder.
    const QString name = zq::platform::programFileName(m_options.program);
    const QString program = zq::platform::resolveProgram(name);
    const QString folder = QDir(m_options.folder).absolutePath();
    if (program.isEmpty()) {
        m_error = QStringLiteral("server program not found: ") + name;
        qDebug().noquote() << "ServerProcess::start" << m_error;
        return false;
    }
    // Run from a place that others can write to, it would be whatever they
    // put there; the checked path is the one that runs.
    QString why;
    const QString trusted = zq::platform::trustedFilePath(program, &why);
    if (trusted.isEmpty()) {
        m_error = QStringLiteral("refused to start %1: %2").arg(program, why);
        qDebug().noquote() << "ServerProcess::start" << m_error;
        return false;
    }
    m_process.setWorkingDirectory(folder);
    m_process.start(trusted, arguments(portBase, language), QIODevice::ReadWrite);
    if (!m_process.waitForStarted(m_options.startTimeout)) {
        m_error = m_process.errorString();
        qDebug().noquote() << "ServerProcess::start" << program << m_error;
        return false;
    }
    if (m_options.startPause > 0)
        QThread::msleep(ulong(m_options.startPause));
    return true;
}

bool ServerProcess::stop()
{
    zq::platform::NamedEvent event(stopEventName());
    if (!event.open() || !event.set())
        return false;
    m_stopRequested = true;
    // The wait counts from the first stop; closing again does not extend it.
    if (!m_fallback.isActive())
        m_fallback.start(m_options.stopFallback);
    return true;
}

void ServerProcess::readFromStdout() { m_process.readAllStandardOutput(); }

void ServerProcess::readFromStderr()
{
    m_stderrTail += m_process.readAllStandardError();
    if (m_stderrTail.size() > MaxStderrTail)
        m_stderrTail.remove(0, m_stderrTail.size() - MaxStderrTail);
}

QString ServerProcess::stderrTail(int lines) const
{
    QList<QByteArray> all = m_stderrTail.trimmed().split('\n');
    if (m_stderrTail.size() >= MaxStderrTail && all.size() > 1)
        all.removeFirst(); // cut off at its start
    QStringList out;
    for (int i = qMax(0, int(all.size()) - lines); i < all.size(); ++i)
        out << QString::fromLocal8Bit(all.at(i).left(MaxStderrLine)).trimmed();
    return out.join(QLatin1Char('\n'));
}

QString ServerProcess::endReason() const
{
    QString reason = m_process.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("The server crashed.")
        : QStringLiteral("The server ended with exit code %1.").arg(m_process.exitCode());
    const QString tail = stderrTail();
    if (!tail.isEmpty())
        reason += QLatin1Char('\n') + tail;
    return reason;
}
