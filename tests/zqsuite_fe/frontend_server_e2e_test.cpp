// The frontend's server side from start to stop, without the window: port
// base, server child (the simulator), session login and check, the web page
// with the session id, and the stop through the named event.
#include "platform/protected_secret.h"
#include "server_child_fixture.h"
#include "shared/qmrv_translator.h"
#include "zqsuite_fe/port_base.h"
#include "zqsuite_fe/server_process.h"
#include "zqsuite_fe/startup.h"
#include "zqsuite_fe/zqsock_login.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>

namespace {

// Waits in a nested event loop for at most 5 seconds. The result is -1 when the reply has not
// finished by then, and 0 when it finished without an HTTP response, because the missing status
// attribute converts to 0. On the early return the manager, as the reply's parent, deletes it.
int httpStatus(const QString &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(5000))
        return -1;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

} // namespace

TEST(FrontendServer, FindsPortsStartsServerLogsInAndStops)
{
    ServerLayout layout(QStringLiteral("password=Sesam 1"));
    // The entry point's steps up to the window: edition, settings location,
    // language (from the settings: "de" by default), translators.
    QTranslator qtTranslator;
    QmrvTranslator translator;
    StartupState startup;
    runStartup({}, &qtTranslator, &translator, startup);
    ASSERT_EQ(QCoreApplication::applicationName(), QStringLiteral("zqsuite_remote"));
    {
        // The inner scope ends this object, and its destructor writes the password out before the
        // settings are opened again below. Both objects take their location from the application
        // name checked above, so they must not be made before runStartup().
        QSettings settings;
        ASSERT_TRUE(
            zq::platform::writeSecretSetting(settings, QStringLiteral("session/password"), QStringLiteral("Sesam 1")));
    }
    QSettings settings;
    const int base = choosePortBase(settings.value(QStringLiteral("portbase"), -1));
    ASSERT_EQ(base, 30000);

    ServerProcess server; // the real start-up timing: 30 s start wait, 1 s pause
    bool quit = false;
    QEventLoop frontend;
    // Connected before the start so that no end of the server is missed. The flag tells a real end
    // from the 10 second limit set below: both leave the loop, but only this handler sets it.
    QObject::connect(&server, &ServerProcess::finished, &frontend, [&] {
        quit = true;
        frontend.quit();
    });
    ASSERT_TRUE(server.start(base, startup.language)) << qPrintable(server.errorString());

    zqsock_login login;
    QSignalSpy state(&login, &zqsock_login::zqsock_login_state);
    QSignalSpy failed(&login, &zqsock_login::zqsock_protocol_failed);
    login.startLogin(QStringLiteral("127.0.0.1"), base, QStringLiteral("ses"),
        settings.value(QStringLiteral("session/user"), QStringLiteral("admin")).toString(),
        zq::platform::readSecretSetting(settings, QStringLiteral("session/password")));
    ASSERT_TRUE(state.wait(10000));
    EXPECT_TRUE(state.at(0).at(1).toBool());
    EXPECT_EQ(state.at(0).at(0).toString(), QStringLiteral("4.4.42-sim"));
    const QString sid = login.sid();
    ASSERT_FALSE(sid.isEmpty());

    // The web user interface takes the session.
    EXPECT_EQ(httpStatus(QStringLiteral("http://127.0.0.1:%1/zqset?ZQSID=%2").arg(base + 80).arg(sid)), 200);
    EXPECT_EQ(httpStatus(QStringLiteral("http://127.0.0.1:%1/zqset?ZQSID=forged").arg(base + 80)), 403);

    // The login has already made one check of its own, so the answer to this call is the second
    // "valid" line in the transcript.
    login.validate_session();
    ASSERT_TRUE(QTest::qWaitFor([&] { return layout.paths.transcript().count(">> 1 ok state=\"valid\"") == 2; }, 5000));

    ASSERT_TRUE(server.stop());
    QTimer::singleShot(10000, &frontend, &QEventLoop::quit);
    frontend.exec();
    EXPECT_TRUE(quit);
    EXPECT_EQ(server.process()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process()->exitCode(), 0);
    EXPECT_EQ(failed.count(), 0);

    const QByteArray s = sid.toUtf8();
    // The list is compared whole, so an extra, lost or reordered line fails the test. The leading
    // 1 is the connection number: login, variables and both checks share one connection. The first
    // line joins "ses", the user "admin" and the password given to startLogin().
    EXPECT_EQ(layout.paths.received(),
        (QList<QByteArray> {
            "1 sesadmin:Sesam 1",
            "1 create",
            "1 set_var sid=\"" + s + "\" key=\"user\" value=\"admin\"",
            "1 set_var sid=\"" + s + "\" key=\"password\" value=\"Sesam 1\"",
            "1 check sid=\"" + s + "\"",
            "1 check sid=\"" + s + "\"",
        }));
    const QByteArray t = layout.paths.transcript();
    EXPECT_TRUE(
        t.contains("-- start -d -b 30000 -l de -E stop_pid_" + QByteArray::number(QCoreApplication::applicationPid())));
    // Nothing may follow the exit line, and the event must come directly before it: the server
    // ended because of the event.
    EXPECT_TRUE(t.endsWith("-- stop event\n-- exit 0\n")) << t.constData();
}
