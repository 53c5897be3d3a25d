/*
 * Runs a simulator with the given knobs, ends it through stopPeer() and turns the bytes it
 * recorded into strings for the tests.
 */
#include "sim_peer.h"

#include "peer_process.h"

#include <QRegularExpression>

SimPeer::SimPeer(const QString &knobs)
    : m_knobs(knobs)
{
}

SimPeer::~SimPeer() { stop(); }

bool SimPeer::start() { return m_sim.start(m_knobs, QStringList(), true); }

void SimPeer::stop() { zq::test::stopPeer(m_sim.proc); }

QString SimPeer::transcript() const { return QString::fromUtf8(m_sim.transcript()); }

QStringList SimPeer::received() const
{
    static const QRegularExpression line(QStringLiteral("^(\\d+) (.*)$"));
    QStringList out;
    for (const QByteArray &l : m_sim.received()) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
        // "12 abc" yields "abc"; "12 ctl x" and lines without a leading number are dropped.
        if (m.hasMatch() && !m.captured(2).startsWith(QLatin1String("ctl")))
            out << m.captured(2);
    }
    return out;
}
