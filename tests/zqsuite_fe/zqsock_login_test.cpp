/*
 * Drives the login client against a simulated server process and judges it from two sides: the
 * lines the simulator received and the signals the client emitted. A knob string handed over when
 * the simulator starts selects how it answers, so the simulator has to run before the login
 * begins. Signals arrive through the event loop, so the tests wait for a signal or a transcript
 * condition before they compare. Where nothing further may happen, they wait a little longer and
 * then check exact counts.
 */
#include "sim_process.h"
#include "zqsuite_fe/zqsock_login.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using zqsim::test::SimProcess;

namespace {

// Members are built in this order because the spies attach to login; on the way out login is
// destroyed before sim, so the client goes while its server still exists.
struct LoginRun
{
    SimProcess sim;
    zqsock_login login;
    QSignalSpy state { &login, &zqsock_login::zqsock_login_state };
    QSignalSpy failed { &login, &zqsock_login::zqsock_protocol_failed };
    QSignalSpy greeted { login.connection(), &ServerConnection::login };

    bool start(const QString &knobs, const QString &user = QStringLiteral("admin"), const QString &password = QString())
    {
        if (!sim.start(knobs))
            return false;
        // A true result means only that the simulator runs and the login was requested; the
        // outcome comes later through the spies.
        login.startLogin(QStringLiteral("127.0.0.1"), sim.portBase(), QStringLiteral("ses"), user, password);
        return true;
    }
    // Lines the simulator received, without the connection number.
    QList<QByteArray> dialogue() const
    {
        QList<QByteArray> out;
        // The cut ends at the first space, so "2 create" becomes "create" and later spaces stay. A
        // line without a space is kept whole, since indexOf gives -1 and mid starts at 0.
        for (const QByteArray &l : sim.received())
            out << l.mid(l.indexOf(' ') + 1);
        return out;
    }
};

} // namespace

TEST(ZqsockLogin, WholeDialogueThenValidation)
{
    LoginRun run;
    // The quote in the password shows where escaping applies: the greeting carries it bare, the
    // set_var line with a backslash.
    ASSERT_TRUE(run.start(QStringLiteral("password=pa\"ss"), QStringLiteral("admin"), QStringLiteral("pa\"ss")));
    ASSERT_TRUE(run.state.wait(10000));
    EXPECT_EQ(run.state.at(0).at(0).toString(), QStringLiteral("4.4.42-sim"));
    EXPECT_TRUE(run.state.at(0).at(1).toBool());
    EXPECT_EQ(run.login.state(), zqsock_login::IdleState);
    EXPECT_TRUE(run.login.isLoggedIn());
    const QByteArray sid = run.login.sid().toUtf8();
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_EQ(run.dialogue(),
        (QList<QByteArray> {
            "sesadmin:pa\"ss",
            "create",
            "set_var sid=\"" + sid + "\" key=\"user\" value=\"admin\"",
            "set_var sid=\"" + sid + "\" key=\"password\" value=\"pa\\\"ss\"",
            "check sid=\"" + sid + "\"",
        }));

    // The keep-alive check: sent, its answer not judged.
    run.login.validate_session();
    // The login's own check produced the first such answer; the second belongs to
    // validate_session, which must add a sixth line but no second login state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.sim.transcript().count("ok state=\"valid\"") == 2; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(run.dialogue().size(), 6);
    EXPECT_EQ(run.dialogue().value(5), "check sid=\"" + sid + "\"");
    EXPECT_EQ(run.state.count(), 1);
    EXPECT_EQ(run.failed.count(), 0);
    EXPECT_EQ(run.login.state(), zqsock_login::IdleState);
}

TEST(ZqsockLogin, RefusalsAtEachStep)
{
    struct Row
    {
        const char *knobs;
        int lines; // lines the server received
        int state; // where the dialogue stays
        const char *failure; // zqsock_protocol_failed reason, or null
        int validity; // -1 no login state, else the reported ok
    };
    const Row rows[] = {
        { "refuse_greeting", 1, zqsock_login::IdleState, nullptr, -1 },
        { "refuse_create", 2, zqsock_login::CreateSentState, "error creating session", -1 },
        { "refuse_set_user", 3, zqsock_login::UserSentState, "error setting user", -1 },
        { "refuse_set_password", 4, zqsock_login::PasswordSentState, "error setting user", -1 },
        { "invalid_check", 5, zqsock_login::CheckSentState, nullptr, 0 },
        // Without a session id the user line carries sid="" and is refused.
        { "no_sid", 3, zqsock_login::UserSentState, "error setting user", -1 },
        // A CR before the line feed stays in the text: "ok sid=.." still
        // reads as "ok", but a bare "ok\r" is no "ok".
        { "crlf", 3, zqsock_login::UserSentState, "error setting user", -1 },
    };
    for (const Row &r : rows) {
        LoginRun run;
        ASSERT_TRUE(run.start(QString::fromUtf8(r.knobs)));
        ASSERT_TRUE(run.greeted.wait(5000)) << r.knobs;
        // Reaching the count is not enough: the pause further down gives a line sent by mistake
        // time to arrive before the exact comparison.
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.sim.received().size() >= r.lines; }, 5000)) << r.knobs;
        if (r.failure) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return run.failed.count() > 0; }, 5000)) << r.knobs;
        }
        if (r.validity >= 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return run.state.count() > 0; }, 5000)) << r.knobs;
        }
        QTest::qWait(200);
        EXPECT_EQ(run.sim.received().size(), r.lines) << r.knobs;
        EXPECT_EQ(run.login.state(), r.state) << r.knobs;
        EXPECT_EQ(run.failed.count(), r.failure ? 1 : 0) << r.knobs;
        // A failed EXPECT does not stop the test, so the count is checked again before at(0) reads
        // the list.
        if (r.failure && run.failed.count()) {
            EXPECT_EQ(run.failed.at(0).at(0).toString(), QString::fromUtf8(r.failure)) << r.knobs;
        }
        EXPECT_EQ(run.state.count(), r.validity >= 0 ? 1 : 0) << r.knobs;
        if (r.validity >= 0 && run.state.count()) {
            EXPECT_EQ(run.state.at(0).at(1).toBool(), bool(r.validity)) << r.knobs;
        }
        if (QByteArray(r.knobs) == "no_sid") {
            EXPECT_EQ(run.dialogue().value(2), QByteArray("set_var sid=\"\" key=\"user\" value=\"admin\""));
        }
    }
}

TEST(ZqsockLogin, PasswordOutsideLatin1IsRefusedNotMangled)
{
    LoginRun run;
    // The euro sign is U+20AC, beyond U+00FF where Latin-1 ends, so the dialogue has to stop after
    // the user line.
    const QString password = QStringLiteral("pa\u20ac");
    ASSERT_TRUE(run.start(QStringLiteral("password=") + password, QStringLiteral("admin"), password));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.failed.count() > 0; }, 5000));
    EXPECT_EQ(run.login.state(), zqsock_login::UserSentState);
    EXPECT_EQ(run.dialogue().size(), 3); // greeting (UTF-8 there), create, user
    EXPECT_FALSE(run.sim.transcript().contains("key=\"password\""));
}

TEST(ZqsockLogin, EveryReconnectBringsANewSession)
{
    LoginRun run;
    ServerConnectionOptions fast;
    fast.reconnectDelay = 200;
    // The login inside LoginRun was built with default options, so this test takes only the
    // simulator from it and makes its own client with a shorter reconnect delay.
    zqsock_login login(nullptr, fast);
    QSignalSpy state(&login, &zqsock_login::zqsock_login_state);
    ASSERT_TRUE(run.sim.start(QStringLiteral("drop_after=2"))); // room for the whole dialogue
    login.startLogin(
        QStringLiteral("127.0.0.1"), run.sim.portBase(), QStringLiteral("ses"), QStringLiteral("admin"), QString());
    ASSERT_TRUE(state.wait(5000));
    const QString first = login.sid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.count() >= 2; }, 10000));
    EXPECT_TRUE(state.at(1).at(1).toBool());
    EXPECT_NE(login.sid(), first);
    // The number is that of the connection: the second one creates its own session instead of
    // resuming the first.
    EXPECT_TRUE(run.sim.transcript().contains("<< 2 create"));
}
