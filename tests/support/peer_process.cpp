/*
 * Starts a child, learns from a file it fills that it is ready, and ends it in two stages. The
 * waits keep the Qt event loop running.
 */
#include "peer_process.h"

#include <QFileInfo>
#include <QTest>

namespace zq::test {

bool startPeer(QProcess &process, const QString &program, const QStringList &args, const QString &readyFile)
{
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return false;
    // Ready, or ended before it was: whichever comes first, within 15 s.
    if (!QTest::qWaitFor(
            [&] { return QFileInfo(readyFile).size() > 0 || process.state() != QProcess::Running; }, 15000))
        return false;
    // The wait also ends when the child exits, so a child that filled the file and then died still
    // counts as failed.
    return QFileInfo(readyFile).size() > 0 && process.state() == QProcess::Running;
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
