/*
 * Runs a Python FTP server as a child process and steers it with signals and command-line options.
 * The server reports back through two files in a temp directory: start() waits for the ready file
 * and takes the port from it, and commands() rereads the log on each call.
 */
#include "ftp_peer.h"

#include "peer_process.h"
#include "tests/support/test_env.h"

#include <QFile>

#include <signal.h>

FtpPeer::FtpPeer(const Options &options)
    : m_options(options)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("ftp-peer"));
    m_log = dir + QStringLiteral("/commands.log");
    m_ready = dir + QStringLiteral("/ready");
}

FtpPeer::~FtpPeer() { stop(); }

bool FtpPeer::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args = { zq::test::sourceDir() + QStringLiteral("/tests/peers/ftp/ftp_server.py"),
        QStringLiteral("--root"), m_options.root, QStringLiteral("--user"), m_options.user,
        QStringLiteral("--password"), m_options.password, QStringLiteral("--port"), QString::number(m_options.port),
        QStringLiteral("--log"), m_log, QStringLiteral("--ready"), m_ready };
    if (m_options.rate > 0)
        args << QStringLiteral("--rate") << QString::number(m_options.rate);
    for (const QString &f : m_options.faults)
        args << QStringLiteral("--fault") << f;
    if (!zq::test::startPeer(*m_process, QStringLiteral("/usr/bin/python3"), args, m_ready))
        return false;
    m_port = zq::test::readFile(m_ready).trimmed().toInt();
    // Text that is not a number gives 0 and counts as failure; the process then stays in m_process
    // until stop() or the destructor ends it.
    return m_port > 0;
}

void FtpPeer::stop()
{
    if (!m_process)
        return;
    // A process held by SIGSTOP acts on SIGTERM only once continued; without this, stopPeer()
    // would wait out its 5 seconds and then kill it.
    resume();
    zq::test::stopPeer(*m_process);
    m_process.reset();
}

void FtpPeer::pause()
{
    if (m_process)
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void FtpPeer::resume()
{
    if (m_process)
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

QStringList FtpPeer::commands() const
{
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
