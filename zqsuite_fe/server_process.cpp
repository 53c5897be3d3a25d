#include "zqsuite_fe/server_process.h"

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/program_file.h"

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
        emit finished();
    });
    // The server's output is of no use to us, but an undrained pipe would
    // stall it once full.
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
    m_process.setWorkingDirectory(folder);
    m_process.start(program, arguments(portBase, language), QIODevice::ReadWrite);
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
    auto event = zq::platform::NamedEvent::open(stopEventName());
    if (!event || !event->set())
        return false;
    // The wait counts from the first stop; closing again does not extend it.
    if (!m_fallback.isActive())
        m_fallback.start(m_options.stopFallback);
    return true;
}

void ServerProcess::readFromStdout() { m_process.readAllStandardOutput(); }

void ServerProcess::readFromStderr() { m_process.readAllStandardError(); }
