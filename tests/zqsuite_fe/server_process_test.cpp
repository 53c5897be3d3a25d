/*
 * Starts ServerProcess on the simulator or on small shell scripts and checks its whole life:
 * start, output draining, stop by event, fallback timeout, refusal to start and the reason given
 * at the end. Each test builds its ServerLayout first, since that sets the working directory and
 * the environment the child inherits, then the ServerProcess, then calls start(). Where ports or
 * the transcript matter, waitReady() comes between start() and the checks. The tests use the fixed
 * port base 30000, so they cannot share a network with another run.
 */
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

// Times are in milliseconds. The fallback of 500 is short enough for a test to wait out.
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
    // The child runs in its own folder, not in the fe folder we stand in. The canonical path is
    // compared because the temporary folder may be reached through a link.
    EXPECT_EQ(layout.paths.readyValue("cwd"), QDir(layout.root + QStringLiteral("/zqserver")).canonicalPath());
    for (int offset : { 1, 10, 80, 81 })
        EXPECT_FALSE(portIsFree(30000 + offset)) << offset;

    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(server.process()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process()->exitCode(), 0);
    // Waits past the 500 ms fallback: a timer left running after the clean end would report a
    // timeout here.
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
    // Without the blank line that ends the headers, the request stays unfinished and the server
    // keeps waiting for the rest.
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
    // A pipe holds far less than 1 MiB, so the simulator gets as far as listening only if
    // ServerProcess keeps reading both of its outputs.
    ServerLayout layout(QStringLiteral("flood=1024"));
    ServerProcess server(nullptr, quickOptions());
    ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
    // The simulator writes 1 MiB to each pipe before it listens.
    ASSERT_TRUE(layout.paths.waitReady(20000));
    // bytesAvailable() counts the current read channel, by default standard output, so standard
    // error is checked by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.process()->bytesAvailable() == 0; }, 5000));
    EXPECT_TRUE(server.process()->readAllStandardError().isEmpty());
    EXPECT_TRUE(server.isRunning());
}

TEST(ServerProcess, ServerEndIsReported)
{
    // The server ends by itself after 0.3 s; stop() is never called, so finished can only come
    // from the child's own end.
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
        // Lives in an inner scope, so that its destructor runs while the server is still up. The
        // process id has to be saved before that.
        ServerProcess server(nullptr, quickOptions());
        QSignalSpy finished(&server, &ServerProcess::finished);
        QSignalSpy timedOut(&server, &ServerProcess::stopTimedOut);
        ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
        ASSERT_TRUE(layout.paths.waitReady());
        pid = server.process()->processId();
        ASSERT_TRUE(server.stop());
        ASSERT_TRUE(timedOut.wait(5000));
        // At the timeout ServerProcess only reports; the child is still running and goes down with
        // the ServerProcess object.
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(server.isRunning());
        EXPECT_TRUE(layout.paths.waitForTranscript("-- stop event ignored"));
    }
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process exists. A child that is dead but
    // not yet reaped still counts as existing, so this also needs the child to have been waited
    // for.
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
}

// "At the latest after the fallback" counts from the first stop: closing
// again while waiting must not push the end further out.
TEST(ServerProcess, AnotherStopDoesNotPostponeTheFallback)
{
    ServerLayout layout(QStringLiteral("ignore_stop"));
    ServerProcessOptions o = quickOptions();
    // Long enough to tell the cases apart: with the second stop at about 1500 ms, a kept timer
    // ends at about 3000 and a restarted one at about 4500. The limit below is then about 4300.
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

// A server program that others could have planted or changed is not run:
// the start fails and says which file or folder is open to them.
TEST(ServerProcess, PlantedServerProgramIsRefused)
{
    // Each row opens only one of the two, the folder or the program, so a check of just one of
    // them would fail here.
    const struct
    {
        const char *what;
        QFile::Permissions fileMode;
        QFile::Permissions folderMode;
    } rows[] = {
        { "folder writable by group", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ExeGroup },
        { "program writable by others",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther | QFile::ExeOther,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ServerLayout layout;
        const QString folder = layout.root + QStringLiteral("/zqserver");
        const QString program = folder + QStringLiteral("/zqsock");
        const QString ran = layout.root + QStringLiteral("/ran");
        // The layout has a link to the simulator here. It goes first, or the script would be
        // written through it into the simulator's program.
        QFile::remove(program);
        // If the script were run it would create the file ran, so the missing file shows that the
        // refusal came before any start.
        ASSERT_TRUE(zq::test::writeFile(program, "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\n"));
        ASSERT_TRUE(QFile::setPermissions(program, row.fileMode));
        ASSERT_TRUE(QFile::setPermissions(folder, row.folderMode));
        ServerProcess server(nullptr, quickOptions());
        EXPECT_FALSE(server.start(30000, QStringLiteral("de")));
        EXPECT_TRUE(server.errorString().contains(QStringLiteral("writable by group or others")))
            << qPrintable(server.errorString());
        EXPECT_TRUE(server.errorString().contains(QStringLiteral("/zqserver"))) << qPrintable(server.errorString());
        EXPECT_FALSE(server.isRunning());
        EXPECT_FALSE(QFile::exists(ran));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// The last lines of the server's standard error and its exit code say why
// it ended; a flood keeps only its end.
TEST(ServerProcess, EndReasonHasTheExitCodeAndTheLastLines)
{
    ServerLayout layout;
    const QString program = layout.root + QStringLiteral("/zqserver/zqsock");
    QFile::remove(program);
    ASSERT_TRUE(zq::test::writeFile(program,
        "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' x >&2\necho >&2\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo "
        "\"line $i\" >&2; done\nexit 7\n"));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ServerProcess server(nullptr, quickOptions());
    QSignalSpy finished(&server, &ServerProcess::finished);
    ASSERT_TRUE(server.start(30000, QStringLiteral("de")));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(server.endedWithFailure());
    EXPECT_FALSE(server.stopRequested());
    QStringList expected { QStringLiteral("The server ended with exit code 7.") };
    for (int i = 3; i <= 12; ++i)
        expected << QStringLiteral("line %1").arg(i);
    EXPECT_EQ(server.endReason(), expected.join(QLatin1Char('\n')));
}
