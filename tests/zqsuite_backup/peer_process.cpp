/*
 * Starts a child process and polls for its ready file; ends one with a polite request, then a kill
 * after 5 seconds.
 */
#include "peer_process.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>

namespace zq::test {

bool startPeer(QProcess &process, const QString &program, const QStringList &args, const QString &readyFile)
{
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // A missing file has size 0 too, so one created but still empty is not ready yet.
        if (QFileInfo(readyFile).size() > 0)
            return true;
        // A child that exits early fails here at once, not after the full 15 seconds.
        if (process.state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return false;
}

void stopPeer(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool waitFor(const std::function<bool()> &condition, int ms) { return QTest::qWaitFor(condition, ms); }

} // namespace zq::test
