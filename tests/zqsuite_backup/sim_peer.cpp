#include "sim_peer.h"

#include "tests/support/test_env.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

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
    m_process->start(zq::test::testsDir() + QStringLiteral("/zqsock_sim"), QStringList());
    if (!m_process->waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (QFileInfo(m_dir + QStringLiteral("/ready")).size() > 0)
            return true;
        if (m_process->state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return false;
}

void SimPeer::stop()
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
