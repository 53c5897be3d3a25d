#include "sim_peer.h"

#include "peer_process.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QRegularExpression>

SimPeer::SimPeer(const QString &knobs)
    : m_knobs(knobs)
    , m_dir(zq::test::makeTempDir(QStringLiteral("sim")))
{
}

SimPeer::~SimPeer()
{
    stop();
}

bool SimPeer::start()
{
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZQSIM_KNOBS"), m_knobs);
    env.insert(QStringLiteral("ZQSIM_TRANSCRIPT"), m_dir + QStringLiteral("/transcript.txt"));
    env.insert(QStringLiteral("ZQSIM_READY_FILE"), m_dir + QStringLiteral("/ready"));
    env.insert(QStringLiteral("ZQSIM_HTTP_PORT"), QStringLiteral("0"));
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    return zq::test::startPeer(*m_process, zq::test::testsDir() + QStringLiteral("/zqsock_sim"), QStringList(),
                               m_dir + QStringLiteral("/ready"));
}

void SimPeer::stop()
{
    if (!m_process)
        return;
    zq::test::stopPeer(*m_process);
    m_process.reset();
}

QString SimPeer::transcript() const
{
    QFile f(m_dir + QStringLiteral("/transcript.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList SimPeer::received() const
{
    static const QRegularExpression line(QStringLiteral("^<< \\d+ (.*)$"));
    QStringList out;
    for (const QString &l : transcript().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch() && !m.captured(1).startsWith(QLatin1String("ctl")))
            out << m.captured(1);
    }
    return out;
}
