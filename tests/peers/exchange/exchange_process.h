// Test-side helper: runs exchange_sim as a child with its knobs in the
// environment and reads back its slave path, transcript and area files.
#pragma once

#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QTest>

namespace zqexsim::test {

class ExchangeProcess
{
public:
    ExchangeProcess()
        : dir(zq::test::makeTempDir(QStringLiteral("exchange")))
    {
    }
    ~ExchangeProcess() { stop(); }

    QString dir;
    QProcess proc;
    QString slavePath;

    QString transcriptPath() const { return dir + QStringLiteral("/transcript.txt"); }
    QString readyPath() const { return dir + QStringLiteral("/ready.txt"); }
    QString areaDir() const { return dir; }
    QString areaPath(int k) const { return dir + QStringLiteral("/area%1.bin").arg(k); }

    static QString programPath() { return zq::test::program(QStringLiteral("exchange_sim")); }

    // Starts the simulator and waits until its pty exists.
    bool start(const QString &knobs = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXSIM_KNOBS"), knobs);
        env.insert(QStringLiteral("EXSIM_TRANSCRIPT"), transcriptPath());
        env.insert(QStringLiteral("EXSIM_READY_FILE"), readyPath());
        env.insert(QStringLiteral("EXSIM_AREA_DIR"), areaDir());
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(programPath(), QStringList());
        if (!proc.waitForStarted() || !QTest::qWaitFor([this] { return QFile::exists(readyPath()); }, 15000))
            return false;
        slavePath = readyValue("slave");
        return !slavePath.isEmpty();
    }

    // A value of the ready file (slave, pid, areas); empty when absent.
    QString readyValue(const QByteArray &key) const
    {
        for (const QByteArray &line : zq::test::readFile(readyPath()).split('\n'))
            if (line.startsWith(key + '='))
                return QString::fromUtf8(line.mid(key.size() + 1));
        return QString();
    }

    QByteArray transcript() const { return zq::test::readFile(transcriptPath()); }
    QList<QByteArray> transcriptLines() const
    {
        QList<QByteArray> lines = transcript().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Only the frame lines ("<< ..." and ">> ..."), for comparing runs.
    QList<QByteArray> frames() const
    {
        QList<QByteArray> out;
        for (const QByteArray &l : transcriptLines())
            if (l.startsWith("<< ") || l.startsWith(">> "))
                out << l;
        return out;
    }
    bool waitForTranscript(const QByteArray &needle, int ms = 10000) const
    {
        return QTest::qWaitFor([&] { return transcript().contains(needle); }, ms);
    }
    QByteArray area(int k) const { return zq::test::readFile(areaPath(k)); }

    // Ends the simulator with SIGTERM (it writes "-- exit 0").
    void stop()
    {
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.terminate();
        if (!proc.waitForFinished(5000)) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
};

} // namespace zqexsim::test
