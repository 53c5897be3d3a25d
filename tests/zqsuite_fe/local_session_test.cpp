// The local session without a window: the simulator as the server child,
// what it says when the session stands, drops and comes back, and when the
// server ends.
#include "platform/protected_secret.h"
#include "server_child_fixture.h"
#include "zqsuite_fe/local_session.h"
#include "zqsuite_fe/zqsock_login.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

// Short times let a drop, a retry or a stop happen well within the wait limits of the tests. The
// retry interval of 400 is checked again through loginTimer().
LocalSessionOptions quick()
{
    LocalSessionOptions o;
    o.server.startPause = 0;
    o.server.stopFallback = 800;
    o.connection.reconnectDelay = 200;
    o.loginRetryInterval = 400;
    return o;
}

// The two names must be set before the QSettings object is made, since it takes its location from
// them. Clearing removes what an earlier test or row stored. The password has to match the
// "password=" knob of the tests that set one.
void storePassword()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("zqsuite_remote"));
    QSettings settings;
    settings.clear();
    zq::platform::writeSecretSetting(settings, QStringLiteral("session/password"), QStringLiteral("Sesam 1"));
}

} // namespace

TEST(LocalSession, ReadyLostAndReadyAgainAfterADrop)
{
    ServerLayout layout(QStringLiteral("password=Sesam 1;drop_after=1"));
    storePassword();
    LocalSession session(30000, QStringLiteral("miniset"), quick());
    QSignalSpy ready(&session, &LocalSession::ready);
    QSignalSpy lost(&session, &LocalSession::lost);
    ASSERT_TRUE(session.start(QStringLiteral("de"))) << qPrintable(session.errorString());
    ASSERT_TRUE(ready.wait(15000));
    const QUrl first = ready.at(0).at(0).toUrl();
    EXPECT_EQ(ready.at(0).at(1).toString(), QStringLiteral("4.4.42-sim"));
    EXPECT_EQ(first.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(first.port(), 30080);
    EXPECT_EQ(first.path(), QStringLiteral("/miniset"));
    EXPECT_EQ(QUrlQuery(first).queryItemValue(QStringLiteral("ZQSID")), session.login()->sid());
    EXPECT_TRUE(session.hasValidSession());

    // The server drops us: lost, then a new session by the reconnect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }, 10000));
    EXPECT_EQ(lost.at(0).at(0).value<LocalSession::LossReason>(), LocalSession::ConnectionLostReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() >= 2; }, 10000));
    // Host, port and page stay the same, so the addresses can differ only by the session id: the
    // reconnect must bring a new session, not the old one.
    EXPECT_NE(ready.at(1).at(0).toUrl(), first);
    EXPECT_EQ(session.loginTimer()->interval(), 400);
}

TEST(LocalSession, ServerEndSaysWhyOnlyWhenItFailed)
{
    const struct
    {
        QString knobs;
        bool stop; // we ask the server to stop
        bool failure;
    } rows[] = {
        { QStringLiteral("exit_after=0.5;exit_code=5"), false, true },
        { QStringLiteral("exit_after=0.5;exit_code=0"), false, false },
        { QString(), true, false },
    };
    // The failure text has to be empty for an end with code 0, whether the server ended by itself
    // or was asked to stop. Only the row with code 5 expects a text, and that text must name the
    // code.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.knobs.toStdString());
        ServerLayout layout(row.knobs);
        storePassword();
        LocalSession session(30000, QStringLiteral("zqset"), quick());
        QSignalSpy ended(&session, &LocalSession::serverEnded);
        ASSERT_TRUE(session.start(QStringLiteral("de")));
        if (row.stop) {
            ASSERT_TRUE(layout.paths.waitReady());
            ASSERT_TRUE(session.stop());
        }
        ASSERT_TRUE(ended.wait(10000));
        const QString failure = ended.at(0).at(0).toString();
        EXPECT_EQ(!failure.isEmpty(), row.failure) << qPrintable(failure);
        if (row.failure) {
            EXPECT_TRUE(failure.contains(QStringLiteral("exit code 5"))) << qPrintable(failure);
        }
    }
}

TEST(LocalSession, ServerThatDoesNotStartIsReportedAndTheLoginStillTries)
{
    ServerLayout layout;
    // Removed after the layout has set up the installation and before start(), so the start fails
    // at once: the signal is counted without running the event loop in between.
    QFile::remove(layout.root + QStringLiteral("/zqserver/zqsock"));
    storePassword();
    LocalSession session(30000, QStringLiteral("zqset"), quick());
    QSignalSpy failed(&session, &LocalSession::serverStartFailed);
    QSignalSpy lost(&session, &LocalSession::lost);
    EXPECT_FALSE(session.start(QStringLiteral("de")));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("not found")))
        << qPrintable(failed.at(0).at(0).toString());
    // A failed start does not end the session's work. The login is still tried, reports the loss
    // when it gets no session, and leaves its timer running for the next try.
    ASSERT_TRUE(lost.wait(5000));
    EXPECT_TRUE(session.loginTimer()->isActive());
}
