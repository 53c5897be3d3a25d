// The built frontend in an installation whose server is the simulator: it
// starts the server with its port base, language and stop event, logs in,
// asks for the web user interface of its edition, and quits when the server
// ends.
#include "platform/named_event.h"
#include "server_child_fixture.h"

#include <QProcess>
#include <QTest>

TEST(FrontendProgram, RunsItsServerShowsThePageAndEndsWithIt)
{
    const struct
    {
        QStringList args;
        QByteArray page;
        QString language;
    } rows[] = {
        { {}, "-- http GET /zqset?ZQSID=", QStringLiteral("de") },
        { { QStringLiteral("mini"), QStringLiteral("-l"), QStringLiteral("en") },
            "-- http GET /miniset?ZQSID=", QStringLiteral("en") },
    };
    for (const auto &row : rows) {
        ServerLayout layout;
        QProcess fe;
        fe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fe.start(zq::test::program(QStringLiteral("zqsuite_fe")), row.args);
        ASSERT_TRUE(fe.waitForStarted(10000));
        ASSERT_TRUE(layout.paths.waitForTranscript(row.page, 30000)) << layout.paths.transcript().constData();
        EXPECT_EQ(layout.startArguments(),
            QStringList(
                { "-d", "-b", "30000", "-l", row.language, "-E", QStringLiteral("stop_pid_%1").arg(fe.processId()) }));
        // The session's user agent names the suite.
        EXPECT_TRUE(layout.paths.transcript().contains(" / ZQ-Suite\n"));

        // The server ends cleanly on its own stop event, as when the service
        // control stops it (a failing end would be shown in a box first).
        zq::platform::NamedEvent stop(QStringLiteral("stop_pid_%1").arg(fe.processId()));
        ASSERT_TRUE(stop.open()) << qPrintable(stop.errorString());
        ASSERT_TRUE(stop.set());
        ASSERT_TRUE(fe.waitForFinished(15000));
        EXPECT_EQ(fe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(fe.exitCode(), 0);
    }
}
