#include "ftp_peer.h"

#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

FtpPeer::FtpPeer(const Options &options)
    : m_options(options)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("ftp-peer"));
    m_log = dir + QStringLiteral("/commands.log");
    m_ready = dir + QStringLiteral("/ready");
}

FtpPeer::~FtpPeer()
{
    stop();
}

bool FtpPeer::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args = {zq::test::sourceDir() + QStringLiteral("/tests/peers/ftp/ftp_server.py"),
                        QStringLiteral("--root"), m_options.root,
                        QStringLiteral("--user"), m_options.user,
                        QStringLiteral("--password"), m_options.password,
                        QStringLiteral("--port"), QString::number(m_options.port),
                        QStringLiteral("--log"), m_log,
                        QStringLiteral("--ready"), m_ready};
    if (m_options.rate > 0)
        args << QStringLiteral("--rate") << QString::number(m_options.rate);
    m_process->start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process->waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QFile f(m_ready);
        if (f.open(QIODevice::ReadOnly)) {
            m_port = f.readAll().trimmed().toInt();
            return m_port > 0;
        }
        if (m_process->state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return false;
}

void FtpPeer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QStringList FtpPeer::commands() const
{
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
