#include "server_child_fixture.h"
#include "zqsuite_fe/port_base.h"
#include "zqsuite_fe/server_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <csignal>

namespace {

ServerProcessOptions quickOptions()
{
    ServerProcessOptions o;
    o.startPause = 0;
    o.stopFallback = 500;
    return o;
}

} // namespace

TEST(ServerProcess, StartsTheLaidOutServerAndStopsItThroughTheEvent)
{
    ServerLayout layout;
    ServerProcess server(nullptr, quickOptions());
    QSignalSpy finished(&server, &ServerProcess::finished);
    QSignalSpy timedOut(&server, &ServerProcess::stopTimedOut);
    ASSERT_TRUE(server.start(30000, QStringLiteral("en"))) << qPrintable(server.errorString());
    ASSERT_TRUE(layout.paths.waitReady());
    EXPECT_EQ(layout.startArguments(),
        (QStringList { QStringLiteral("-d"), QStringLiteral("-b"), QStringLiteral("30000"), QStringLiteral("-l"),
            QStringLiteral("en"), QStringLiteral("-E"),
            QStringLiteral("stop_pid_%1").arg(QCoreApplication::applicationPid()) }));
    EXPECT_EQ(ServerProcess::stopEventName(), QStringLiteral("stop_pid_%1").arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(layout.paths.readyValue("cwd"), QDir(layout.root + QStringLiteral("/zqserver")).canonicalPath());
    for (int offset : { 1, 10, 80, 81 })
        EXPECT_FALSE(portIsFree(30000 + offset)) << offset;

    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(server.process()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process()->exitCode(), 0);
    QTest::qWait(700);
    EXPECT_EQ(timedOut.count(), 0);
    EXPECT_TRUE(layout.paths.transcript().contains("-- stop event"));
    // Gone with its event: a second stop finds nothing to signal.
    EXPECT_FALSE(server.stop());
}

// Clients still connected (a web request half sent, a line connection) do
// not keep the server from ending cleanly on the event.
TEST(ServerProcess, StopsCleanlyWithClientsConnected)
{
    ServerLayout layout;
    ServerProcess server(nullptr, quickOptions());
    QSignalSpy finished(&server, &ServerProcess::finished);
    ASSERT_TRUE(server.start(30000, QStringLiteral("en")));
    ASSERT_TRUE(layout.paths.waitReady());
    QTcpSocket web;
    QTcpSocket line;
    web.connectToHost(QHostAddress::LocalHost, 30080);
    line.connectToHost(QHostAddress::LocalHost, 30081);
    ASSERT_TRUE(web.waitForConnected(5000) && line.waitForConnected(5000));
    web.write("GET /zqset HTTP/1.1\r\nHost: x\r\n");
    line.write("sesadmin:\n");
    ASSERT_TRUE(web.waitForBytesWritten(5000) && line.waitForReadyRead(5000));
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(server.process()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process()->exitCode(), 0);
}

TEST(ServerProcess, FloodingServerIsDrained)
{
    ServerLayout layout(QStringLiteral("flood=1024"));
    ServerProcess server(nullptr, quickOptions());
    ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
    // The simulator writes 1 MiB to each pipe before it listens.
    ASSERT_TRUE(layout.paths.waitReady(20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.process()->bytesAvailable() == 0; }, 5000));
    EXPECT_TRUE(server.process()->readAllStandardError().isEmpty());
    EXPECT_TRUE(server.isRunning());
}

TEST(ServerProcess, ServerEndIsReported)
{
    ServerLayout layout(QStringLiteral("exit_after=0.3;exit_code=3"));
    ServerProcess server(nullptr, quickOptions());
    QSignalSpy finished(&server, &ServerProcess::finished);
    ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(server.isRunning());
}

TEST(ServerProcess, IgnoredStopEventFallsBackAndTheServerDiesWithUs)
{
    ServerLayout layout(QStringLiteral("ignore_stop"));
    qint64 pid = 0;
    {
        ServerProcess server(nullptr, quickOptions());
        QSignalSpy finished(&server, &ServerProcess::finished);
        QSignalSpy timedOut(&server, &ServerProcess::stopTimedOut);
        ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
        ASSERT_TRUE(layout.paths.waitReady());
        pid = server.process()->processId();
        ASSERT_TRUE(server.stop());
        ASSERT_TRUE(timedOut.wait(5000));
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(server.isRunning());
        EXPECT_TRUE(layout.paths.waitForTranscript("-- stop event ignored"));
    }
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
}

// "At the latest after the fallback" counts from the first stop: closing
// again while waiting must not push the end further out.
TEST(ServerProcess, AnotherStopDoesNotPostponeTheFallback)
{
    ServerLayout layout(QStringLiteral("ignore_stop"));
    ServerProcessOptions o = quickOptions();
    o.stopFallback = 3000;
    ServerProcess server(nullptr, o);
    QSignalSpy timedOut(&server, &ServerProcess::stopTimedOut);
    ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
    ASSERT_TRUE(layout.paths.waitReady());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(server.stop());
    QTest::qWait(1500);
    ASSERT_EQ(timedOut.count(), 0);
    const qint64 again = clock.elapsed();
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(timedOut.wait(10000));
    EXPECT_LT(clock.elapsed(), again + 2800); // a restarted wait would end at again + 3000
    QTest::qWait(500);
    EXPECT_EQ(timedOut.count(), 1);
}

TEST(ServerProcess, StartFailures)
{
    ServerLayout layout;
    ServerProcessOptions missing = quickOptions();
    missing.program = QStringLiteral("../zqserver/nothere.exe");
    ServerProcess server(nullptr, missing);
    EXPECT_FALSE(server.start(30000, QStringLiteral("de")));
    EXPECT_FALSE(server.errorString().isEmpty());
    EXPECT_FALSE(server.stop()); // no server, no event
}
