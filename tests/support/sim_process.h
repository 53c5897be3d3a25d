// Test-side helper: runs zqsock_sim as a child with its settings in the
// environment and reads back its ports and transcript.
#pragma once

#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest/QTest>

namespace zqsim::test {

class SimProcess
{
public:
    SimProcess()
        : dir(zq::test::makeTempDir(QStringLiteral("sim")))
    {
    }
    ~SimProcess() { kill(); }

    QString dir;
    QProcess proc;
    int linePort = 0;
    int httpPort = 0;

    QString transcriptPath() const { return dir + QStringLiteral("/transcript.txt"); }
    QString readyPath() const { return dir + QStringLiteral("/ready.txt"); }
    QString argsPath() const { return dir + QStringLiteral("/args.txt"); }

    // The environment the simulator reads; ports chosen freely unless the
    // caller sets them.
    QProcessEnvironment environment(const QString &knobs) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZQSIM_KNOBS"), knobs);
        env.insert(QStringLiteral("ZQSIM_TRANSCRIPT"), transcriptPath());
        env.insert(QStringLiteral("ZQSIM_READY_FILE"), readyPath());
        env.insert(QStringLiteral("ZQSIM_ARGS_FILE"), argsPath());
        return env;
    }

    static QString programPath() { return zq::test::program(QStringLiteral("zqsock_sim")); }

    // Starts the simulator on free ports and waits until it listens. With
    // defaultLinePort its line port is its own default (5081: for tests in
    // a private network namespace).
    bool start(const QString &knobs = QString(), const QStringList &args = {}, bool defaultLinePort = false)
    {
        QProcessEnvironment env = environment(knobs);
        if (!defaultLinePort)
            env.insert(QStringLiteral("ZQSIM_LINE_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("ZQSIM_HTTP_PORT"), QStringLiteral("0"));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(programPath(), args);
        return proc.waitForStarted() && waitReady();
    }

    // Waits for the ready file (of a simulator started by anyone).
    bool waitReady(int ms = 15000)
    {
        if (!QTest::qWaitFor([this] { return QFile::exists(readyPath()); }, ms))
            return false;
        linePort = readyValue("line").toInt();
        httpPort = readyValue("http").toInt();
        return linePort > 0;
    }

    // A value of the ready file (line, http, pid, cwd); empty when absent.
    QString readyValue(const QByteArray &key) const
    {
        for (const QByteArray &line : zq::test::readFile(readyPath()).split('\n'))
            if (line.startsWith(key + '='))
                return QString::fromUtf8(line.mid(key.size() + 1));
        return QString();
    }

    // The port base whose line-protocol port is the simulator's.
    int portBase() const { return linePort - 81; }

    QByteArray transcript() const { return zq::test::readFile(transcriptPath()); }
    QList<QByteArray> transcriptLines() const
    {
        QList<QByteArray> lines = transcript().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // Lines the simulator received, as "<n> <line>".
    QList<QByteArray> received() const
    {
        QList<QByteArray> out;
        for (const QByteArray &l : transcriptLines())
            if (l.startsWith("<< "))
                out << l.mid(3);
        return out;
    }
    bool waitForTranscript(const QByteArray &needle, int ms = 10000) const
    {
        return QTest::qWaitFor([&] { return transcript().contains(needle); }, ms);
    }

    void kill()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
};

} // namespace zqsim::test
