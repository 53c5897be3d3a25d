/*
 * Runs a ServerConnection against a simulated server process and judges it from outside, by its Qt
 * signals and by what the server saw. A typical test starts a SimProcess with knobs that set its
 * behaviour, connects with short timers and waits for login before it acts. The server's records
 * carry the number of the connection, so "2 sesadmin:" is the greeting on a second socket. Signals
 * need a running event loop, which is why pauses are made with QTest::qWait() and not with a plain
 * sleep.
 */
#include "shared/server_connection.h"
#include "sim_process.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using zqsim::test::SimProcess;

namespace {

// Short reconnects. The keep-alive stays out of the way (a slow answer under
// load must not pass for silence) except where a test is about it.
ServerConnectionOptions fastOptions()
{
    ServerConnectionOptions o;
    o.reconnectDelay = 300;
    o.receiveTimeout = 60000;
    o.vitalTimeout = 60000;
    return o;
}

// receiveMs is how long the line may be quiet before `vital_check` goes out, vitalMs how long the
// answer may then take before the connection is given up.
ServerConnectionOptions keepAliveOptions(int receiveMs, int vitalMs)
{
    ServerConnectionOptions o = fastOptions();
    o.receiveTimeout = receiveMs;
    o.vitalTimeout = vitalMs;
    return o;
}

// The port passed on is a base, not the port that is dialled: the connection adds 81 to reach the
// line port.
ServerConnectionParams paramsFor(
    const SimProcess &sim, const QString &user = QStringLiteral("admin"), const QString &password = QString())
{
    return ServerConnectionParams(QStringLiteral("127.0.0.1"), sim.portBase(), user, password);
}

// Collects the debug output while alive.
class TraceCapture
{
public:
    // The list is static because qInstallMessageHandler() takes a plain function without an
    // object. It therefore outlives each capture and has to be emptied here, or lines of an
    // earlier test would count.
    TraceCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&TraceCapture::handler);
    }
    // Puts back the handler found at construction. Captures must end in the reverse order of their
    // start, otherwise a handler that is already done would be installed again.
    ~TraceCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }
    static QString all() { return s_lines.join(QLatin1Char('\n')); }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) { s_lines << msg; }
    static QStringList s_lines;
    QtMessageHandler m_previous;
};
QStringList TraceCapture::s_lines;

} // namespace

TEST(ServerConnection, GreetingAcceptedOrRefused)
{
    struct Row
    {
        const char *knobs;
        const char *password;
        bool accepted;
    };
    const Row rows[] = {
        { "", "", true },
        { "password=geheim", "geheim", true },
        { "password=geheim", "falsch", false },
        { "refuse_greeting", "", false },
        { "greeting_id=zqsockx", "", false }, // "ok" from some other server
        { "crlf", "", true }, // the CR only costs the last pair's tail
        { "bytewise", "", true },
    };
    for (const Row &r : rows) {
        SimProcess sim;
        ASSERT_TRUE(sim.start(QString::fromUtf8(r.knobs)));
        ServerConnection c(nullptr, fastOptions());
        QSignalSpy login(&c, &ServerConnection::login);
        c.connectToServer(
            paramsFor(sim, QStringLiteral("admin"), QString::fromUtf8(r.password)), QStringLiteral("ses"));
        // login is emitted for a refusal as well; its bool argument holds the verdict, so the wait
        // works for every row.
        ASSERT_TRUE(login.wait(5000)) << r.knobs;
        EXPECT_EQ(login.at(0).at(0).toBool(), r.accepted) << r.knobs;
        EXPECT_EQ(c.isLoggedIn(), r.accepted) << r.knobs;
        // The greeting is the session name and the user written together, then a colon and the
        // password: "ses" and "admin" with "geheim" arrive as `sesadmin:geheim`.
        EXPECT_EQ(sim.received().value(0), QByteArray("1 sesadmin:") + r.password) << r.knobs;
        if (r.accepted) {
            EXPECT_EQ(c.version(), QStringLiteral("4.4.42-sim"));
            EXPECT_EQ(c.oem(), QStringLiteral("tarnwick"));
            EXPECT_EQ(c.userId(), QStringLiteral("1"));
            // The third entry is empty on purpose: a gap in the server's list keeps its place and
            // is not skipped.
            EXPECT_EQ(c.apps(),
                (QStringList {
                    QStringLiteral("zqset"), QStringLiteral("backup"), QString(), QStringLiteral("trace") }));
            EXPECT_EQ(c.params().portBase(), sim.portBase());
            EXPECT_EQ(c.localAddressText(), QStringLiteral("127.0.0.1"));
        }
    }
}

TEST(ServerConnection, RefusedGreetingKeepsTakingLinesAsAnswers)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("refuse_greeting")));
    // 300 ms of quiet brings the keep-alive on quickly, while the 10 s window keeps a slow answer
    // from ending the connection during the test.
    ServerConnection c(nullptr, keepAliveOptions(300, 10000));
    QSignalSpy login(&c, &ServerConnection::login);
    QSignalSpy ind(&c, &ServerConnection::serverIndication);
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    // The keep-alive runs before login too; its answer is no greeting answer.
    ASSERT_TRUE(sim.waitForTranscript(">> 1 vital_ok"));
    // Leaves time for a wrong second login signal to arrive; without the pause the count could be
    // read too early.
    QTest::qWait(100);
    EXPECT_EQ(login.count(), 1);
    // The refusal is not the end: the socket stays and each line is judged
    // as a greeting answer again.
    c.write(QStringLiteral("create\n"));
    // The answer to `create` would be an indication on an accepted connection. Here it comes out
    // as another login(false), and serverIndication stays at zero.
    ASSERT_TRUE(login.wait(5000));
    EXPECT_EQ(login.count(), 2);
    EXPECT_FALSE(login.at(1).at(0).toBool());
    EXPECT_EQ(ind.count(), 0);
}

TEST(ServerConnection, IndicationsAndDispatchedLinesInOrderWhateverTheDelivery)
{
    // The same five pushes come in normal pieces, byte by byte and several lines at once, so line
    // splitting may not depend on how the data is cut up.
    for (const char *knobs : { "push=5", "push=5;bytewise", "push=5;merge" }) {
        SimProcess sim;
        ASSERT_TRUE(sim.start(QString::fromUtf8(knobs)));
        ServerConnection c(nullptr, fastOptions());
        QStringList seen;
        // Both signals append to one list, which makes their order relative to each other visible;
        // two separate spies would lose it.
        QObject::connect(&c, &ServerConnection::serverIndication, [&](const QmrvParamStrParser &p) {
            seen << p.command() + QLatin1Char(':') + p.value(QStringLiteral("n"));
        });
        QObject::connect(&c, &ServerConnection::serverDispatched,
            [&](const QmrvParamStrParser &p, const QString &f2, const QString &f3) {
                seen << p.command() + QLatin1Char(':') + p.value(QStringLiteral("n")) + QLatin1Char(':')
                        + p.value(QStringLiteral("v")) + QLatin1Char(':') + f2 + QLatin1Char(':') + f3;
            });
        c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 10; }, 10000)) << knobs;
        QStringList expected;
        // Each push gives two entries, hence the ten awaited above. For i = 1 they are `ind:1` and
        // `disp:1:a|b:f2_1:f3`, where the bar in `a|b` belongs to the value and must not split a
        // field.
        for (int i = 1; i <= 5; ++i)
            expected << QStringLiteral("ind:%1").arg(i) << QStringLiteral("disp:%1:a|b:f2_%1:f3").arg(i);
        EXPECT_EQ(seen, expected) << knobs;
    }
}

TEST(ServerConnection, KeepAliveAnsweredKeepsTheConnection)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    // The answer may take its time under load; past the answer the wait
    // outlasts the vital window.
    ServerConnection c(nullptr, keepAliveOptions(300, 1500));
    QSignalSpy login(&c, &ServerConnection::login);
    QSignalSpy err(&c, &ServerConnection::error);
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    ASSERT_TRUE(sim.waitForTranscript("<< 1 vital_check"));
    ASSERT_TRUE(sim.waitForTranscript(">> 1 vital_ok"));
    QTest::qWait(1800);
    EXPECT_EQ(err.count(), 0);
    EXPECT_TRUE(c.isLoggedIn());
    // A vital window that kept running after the answer would leave one of these two marks: a quit
    // on the first socket or a second connection.
    EXPECT_FALSE(sim.transcript().contains("-- 2 connected"));
    EXPECT_FALSE(sim.transcript().contains("<< 1 quit"));
}

TEST(ServerConnection, UnansweredKeepAliveQuitsAndConnectsAnew)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("ignore_vital")));
    ServerConnection c(nullptr, keepAliveOptions(300, 300));
    QSignalSpy login(&c, &ServerConnection::login);
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    // The greeting on connection 2 can only come after the first one was given up, so the lines
    // checked next are complete by then.
    ASSERT_TRUE(sim.waitForTranscript("<< 2 sesadmin:"));
    const QList<QByteArray> got = sim.received();
    // Just the first three are compared, because the second connection may already have added
    // lines of its own.
    EXPECT_EQ(got.mid(0, 3), (QList<QByteArray> { "1 sesadmin:", "1 vital_check", "1 quit" }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.count() >= 2; }, 5000));
    EXPECT_TRUE(c.isLoggedIn());
}

TEST(ServerConnection, SilentServerIsNeverProbed)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("silent")));
    ServerConnection c(nullptr, keepAliveOptions(300, 300));
    QSignalSpy login(&c, &ServerConnection::login);
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    // Four times the receive timeout. A server that has not sent anything yet gets no
    // `vital_check`, however long it stays quiet; a refused greeting, by contrast, does start the
    // keep-alive.
    QTest::qWait(1200);
    EXPECT_EQ(login.count(), 0);
    EXPECT_EQ(sim.received(), (QList<QByteArray> { "1 sesadmin:" }));
}

TEST(ServerConnection, DropReconnectsAfterTheConfiguredDelay)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("drop_after=1")));
    ServerConnectionOptions o = fastOptions();
    // Differs from the 300 ms of fastOptions(), so a fixed or ignored delay would show.
    o.reconnectDelay = 700;
    ServerConnection c(nullptr, o);
    QSignalSpy login(&c, &ServerConnection::login);
    QElapsedTimer clock;
    qint64 droppedAt = -1;
    qint64 reconnectAt = -1;
    int connects = 0;
    // One drop may raise error more than once; the first counts, as later ones would shorten the
    // measured gap.
    QObject::connect(&c, &ServerConnection::error, [&] {
        if (droppedAt < 0)
            droppedAt = clock.elapsed();
    });
    // connecting is emitted at the start of each attempt, so the second one marks the reconnect.
    QObject::connect(&c, &ServerConnection::connecting, [&] {
        if (++connects == 2)
            reconnectAt = clock.elapsed();
    });
    clock.start();
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.count() >= 2; }, 10000));
    EXPECT_TRUE(login.at(1).at(0).toBool());
    // -1 stands for "no error seen". Without this check the difference below would come out one
    // too large and could pass although no drop was noticed.
    ASSERT_GE(droppedAt, 0);
    // The 50 ms of slack allow for a timer that fires early: Qt's coarse timers may be off by 5
    // percent, which is 35 ms at 700.
    EXPECT_GE(reconnectAt - droppedAt, 650);
    EXPECT_TRUE(sim.transcript().contains("<< 2 sesadmin:"));
}

TEST(ServerConnection, NoReconnectWhenSwitchedOffAndNothingWhenClosing)
{
    for (bool closing : { false, true }) {
        SimProcess sim;
        ASSERT_TRUE(sim.start(QStringLiteral("drop_after=1")));
        ServerConnection c(nullptr, fastOptions());
        c.setAutoReconnect(false);
        EXPECT_FALSE(c.autoReconnect());
        QSignalSpy login(&c, &ServerConnection::login);
        QSignalSpy err(&c, &ServerConnection::error);
        QSignalSpy connecting(&c, &ServerConnection::connecting);
        c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
        ASSERT_TRUE(login.wait(5000));
        // Has to happen between login and the drop: the connection must be up, and the server must
        // not have closed it yet.
        if (closing) {
            c.setClosing();
        }
        ASSERT_TRUE(sim.waitForTranscript("-- 1 dropping"));
        if (!closing) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return err.count() > 0; }, 5000));
        }
        // Three times the reconnect delay, so an attempt that was wrongly scheduled would have
        // started by now.
        QTest::qWait(900);
        EXPECT_EQ(connecting.count(), 1);
        if (closing) {
            EXPECT_EQ(err.count(), 0);
            EXPECT_TRUE(c.isLoggedIn()); // a closing connection keeps its state
        } else {
            EXPECT_GE(err.count(), 1);
            EXPECT_FALSE(c.isLoggedIn());
        }
    }
}

TEST(ServerConnection, QuitReachesTheServerBeforeTheSocketGoes)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    // Held by pointer so that the test can destroy it while the simulator is still running and
    // able to record the goodbye.
    auto c = std::make_unique<ServerConnection>(nullptr, fastOptions());
    QSignalSpy login(c.get(), &ServerConnection::login);
    c->connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    // A new connect while logged in says goodbye on the old socket first.
    c->connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    // No event loop will serve this socket after the destructor, so the destructor itself has to
    // get `quit` out before the socket closes.
    c.reset();
    ASSERT_TRUE(sim.waitForTranscript("<< 2 quit"));
    EXPECT_EQ(sim.received(), (QList<QByteArray> { "1 sesadmin:", "1 quit", "2 sesadmin:", "2 quit" }));
}

TEST(ServerConnection, RefusesLinesThatWouldSmuggleOrMangle)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start());
    ServerConnection c(nullptr, fastOptions());
    QSignalSpy login(&c, &ServerConnection::login);
    QSignalSpy ind(&c, &ServerConnection::serverIndication);
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    // The line feed in the middle would make the server read two commands, the second being
    // `quit`. One at the very end is fine, as the accepted line below shows.
    EXPECT_FALSE(c.write(QStringLiteral("check sid=\"1\"\nquit\n")));
    EXPECT_FALSE(c.write(QStringLiteral("check sid=\"1\"\r")));
    // The euro sign has no Latin-1 code, so it could only be sent as some other character; the
    // whole line is refused instead.
    EXPECT_FALSE(c.write(QStringLiteral("check sid=\"\u20ac\"\n")));
    EXPECT_TRUE(c.write(QStringLiteral("check sid=\"\u00e9\"\n"))); // Latin-1 is fine
    // The answer shows that the server has read up to the accepted line. Anything sent for the
    // three refused ones would have come before it and be in the list.
    ASSERT_TRUE(ind.wait(5000));
    // \xe9 is é as one Latin-1 byte; UTF-8 would have sent the two bytes C3 A9.
    EXPECT_EQ(sim.received(), (QList<QByteArray> { "1 sesadmin:", "1 check sid=\"\xe9\"" }));
}

TEST(ServerConnection, LineEndsInCredentialsAreALoginFailureNotExtraLines)
{
    // The first round puts the line end into the user name, the second into the password.
    for (const QString &user : { QStringLiteral("admin\nquit"), QStringLiteral("admin") }) {
        SimProcess sim;
        ASSERT_TRUE(sim.start());
        ServerConnection c(nullptr, fastOptions());
        QSignalSpy login(&c, &ServerConnection::login);
        const QString password = user == QLatin1String("admin") ? QStringLiteral("x\r\ncreate") : QString();
        c.connectToServer(paramsFor(sim, user, password), QStringLiteral("ses"));
        ASSERT_TRUE(login.wait(5000));
        EXPECT_FALSE(login.at(0).at(0).toBool());
        // Gives stray bytes time to arrive, since the list has to be empty: not even the greeting
        // may have gone out.
        QTest::qWait(200);
        EXPECT_TRUE(sim.received().isEmpty());
    }
}

TEST(ServerConnection, OverlongLineDropsTheConnection)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("overlong=1200000")));
    ServerConnection c(nullptr, fastOptions());
    QSignalSpy login(&c, &ServerConnection::login);
    QSignalSpy err(&c, &ServerConnection::error);
    c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
    // The server accepts first and sends the long line afterwards, so the drop hits a logged-in
    // connection and isLoggedIn() must change back.
    ASSERT_TRUE(login.wait(5000));
    ASSERT_TRUE(err.wait(10000));
    EXPECT_FALSE(c.isLoggedIn());
    EXPECT_TRUE(sim.waitForTranscript("-- 1 closed"));
}

// Every drop says why in errorString(), the first reason of a socket winning.
TEST(ServerConnection, DropsSayWhy)
{
    const struct
    {
        const char *what;
        const char *knobs; // null: nobody listens
        QString why;
    } rows[] = {
        { "refused", nullptr, QStringLiteral("Connection refused") },
        { "closed by the server", "drop_after=0.3", QStringLiteral("closed") },
        { "overlong line", "overlong=1200000", QStringLiteral("line too long") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        SimProcess sim;
        int base = 0;
        if (row.knobs) {
            ASSERT_TRUE(sim.start(QString::fromLatin1(row.knobs)));
            base = sim.portBase();
        } else {
            // Port 0 lets the system pick a free port. The listener closes at the end of this
            // block, so the number is known to be usable but nobody answers there.
            QTcpServer gone;
            ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
            // Takes off the 81 that the connection will add again, so that it dials exactly the
            // port just released.
            base = gone.serverPort() - 81;
        }
        ServerConnectionOptions o = fastOptions();
        ServerConnection c(nullptr, o);
        // A retry would open a new socket with its own reason and could replace the one under
        // test.
        c.setAutoReconnect(false);
        QSignalSpy err(&c, &ServerConnection::error);
        EXPECT_TRUE(c.errorString().isEmpty());
        c.connectToServer(ServerConnectionParams(QStringLiteral("127.0.0.1"), base, QStringLiteral("admin"), QString()),
            QStringLiteral("ses"));
        ASSERT_TRUE(err.wait(10000));
        // Lets follow-up events of the same socket come in. Closing it after "line too long" must
        // not overwrite that text.
        QTest::qWait(50);
        EXPECT_TRUE(c.errorString().contains(row.why, Qt::CaseInsensitive)) << qPrintable(c.errorString());
    }
}

TEST(ServerConnection, TraceCarriesInstanceIdsAndNoSecrets)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start(QStringLiteral("password=Geheim42")));
    // Must exist before the first connect, whose trace line is checked below.
    TraceCapture trace;
    ServerConnection a(nullptr, fastOptions());
    ServerConnection b(nullptr, fastOptions());
    // Ids count up by one per object, so this holds only while no other connection is created
    // between the two.
    EXPECT_EQ(b.instanceId(), a.instanceId() + 1);
    QSignalSpy login(&b, &ServerConnection::login);
    QSignalSpy ind(&b, &ServerConnection::serverIndication);
    a.connectToServer(paramsFor(sim, QStringLiteral("admin"), QStringLiteral("Geheim42")), QStringLiteral("ctl"));
    b.connectToServer(paramsFor(sim, QStringLiteral("admin"), QStringLiteral("Geheim42")), QStringLiteral("ses"));
    ASSERT_TRUE(login.wait(5000));
    b.write(QStringLiteral("create\n"));
    ASSERT_TRUE(ind.wait(5000));
    // The session id is not known beforehand; it is taken from the answer to `create` and then
    // treated as a secret that the trace may not show.
    const QString sid = ind.at(0).at(0).value<QmrvParamStrParser>().value(QStringLiteral("sid"));
    ASSERT_FALSE(sid.isEmpty());
    b.write(QStringLiteral("set_var sid=\"%1\" key=\"password\" value=\"Geheim42\"\n").arg(sid));
    ASSERT_TRUE(ind.wait(5000));
    const QString all = TraceCapture::all();
    EXPECT_TRUE(all.contains(QStringLiteral("ServerConnection::doConnect [%1,ctl]").arg(a.instanceId())));
    EXPECT_TRUE(all.contains(
        QStringLiteral("ServerConnection::doConnect [%1,ses] 127.0.0.1 %2").arg(b.instanceId()).arg(sim.linePort)));
    EXPECT_TRUE(all.contains(QStringLiteral("ServerConnection::read  [%1,ses] ok").arg(b.instanceId())));
    // Masking is done per value: the name of the variable stays readable while the session id and
    // the new value are starred out.
    EXPECT_TRUE(all.contains(QStringLiteral("set_var sid=\"***\" key=\"password\" value=\"***\"")));
    EXPECT_FALSE(all.contains(QStringLiteral("Geheim42"))) << qPrintable(all);
    EXPECT_FALSE(all.contains(sid)) << qPrintable(all);
}

TEST(ServerConnection, WriteWithoutConnection)
{
    ServerConnection c;
    EXPECT_FALSE(c.write(QStringLiteral("quit\n")));
    EXPECT_TRUE(c.localAddressText().isEmpty());
    EXPECT_FALSE(c.isLoggedIn());
}

TEST(ServerConnection, NewConnectCancelsAPendingReconnect)
{
    SimProcess dropping;
    SimProcess steady;
    ASSERT_TRUE(dropping.start(QStringLiteral("drop_after=0.3")));
    ASSERT_TRUE(steady.start());
    ServerConnectionOptions o = fastOptions();
    o.reconnectDelay = 1000;
    ServerConnection c(nullptr, o);
    QSignalSpy login(&c, &ServerConnection::login);
    QSignalSpy err(&c, &ServerConnection::error);
    QSignalSpy connecting(&c, &ServerConnection::connecting);
    c.connectToServer(paramsFor(dropping), QStringLiteral("ses"));
    ASSERT_TRUE(err.wait(5000)); // a reconnect is now pending
    c.connectToServer(paramsFor(steady), QStringLiteral("ses"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.count() >= 2; }, 5000));
    // Longer than the 1000 ms delay, so a reconnect that was still pending would have fired and
    // raised the count to 3.
    QTest::qWait(1500);
    EXPECT_EQ(connecting.count(), 2);
    EXPECT_FALSE(steady.transcript().contains("-- 2 connected"));
    EXPECT_TRUE(c.isLoggedIn());
}

TEST(ServerConnection, TraceOptions)
{
    struct Row
    {
        bool traffic;
        bool autoReconnect;
    };
    // Each row switches on just one option, so a flag wired to the wrong output fails in both
    // rounds.
    for (const Row r : { Row { true, false }, Row { false, true } }) {
        SimProcess sim;
        ASSERT_TRUE(sim.start(QStringLiteral("drop_after=0.3")));
        TraceCapture trace;
        ServerConnectionOptions o = fastOptions();
        o.traceTraffic = r.traffic;
        o.traceAutoReconnect = r.autoReconnect;
        ServerConnection c(nullptr, o);
        QSignalSpy err(&c, &ServerConnection::error);
        c.connectToServer(paramsFor(sim), QStringLiteral("ses"));
        ASSERT_TRUE(err.wait(5000));
        QTest::qWait(50);
        const QStringList lines = TraceCapture::lines();
        auto has = [&](const QString &what) {
            return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(what); });
        };
        // arg() fills the lowest marker first. With id 7 this leaves `ServerConnection::%2
        // [7,ses]`, and the next arg(), now for %2, puts in the method name.
        const QString prefix = QStringLiteral("ServerConnection::%2 [%1,ses]").arg(c.instanceId());
        EXPECT_TRUE(has(prefix.arg(QStringLiteral("doConnect"))));
        EXPECT_EQ(has(prefix.arg(QStringLiteral("connected"))), r.traffic);
        EXPECT_EQ(has(prefix.arg(QStringLiteral("write"))), r.traffic);
        // The blank after "read" is part of the trace text, which has two blanks before the
        // bracket.
        EXPECT_EQ(has(prefix.arg(QStringLiteral("read "))), r.traffic);
        // Depending on how the close is noticed, either handler may report it, with traffic
        // tracing on or off.
        EXPECT_TRUE(
            has(prefix.arg(QStringLiteral("socketError"))) || has(prefix.arg(QStringLiteral("socketDisconnected"))));
        EXPECT_EQ(lines.contains(QStringLiteral("auto reconnect")), r.autoReconnect);
    }
}

// A port base whose line port is no TCP port fails like a refused
// connection; it must not wrap onto whatever listens at the port modulo 65536.
TEST(ServerConnection, PortBaseBeyondTheLastPortConnectsNowhere)
{
    // With the listener on port 40000 the base is 105455 and the line port 105536. Cut to 16 bits
    // that would be 40000 again, so a wrapped port would reach this listener.
    QTcpServer bystander;
    ASSERT_TRUE(bystander.listen(QHostAddress::LocalHost, 0));
    ServerConnection c(nullptr, fastOptions());
    QSignalSpy err(&c, &ServerConnection::error);
    c.connectToServer(ServerConnectionParams(QStringLiteral("127.0.0.1"), bystander.serverPort() + 65536 - 81,
                          QStringLiteral("admin"), QString()),
        QStringLiteral("ses"));
    ASSERT_TRUE(err.wait(5000));
    EXPECT_FALSE(bystander.waitForNewConnection(500));
    // It keeps trying like any failed connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return err.count() >= 2; }, 5000));
    // Checked again after the second failure, because a retry must not wrap the port either.
    EXPECT_FALSE(bystander.hasPendingConnections());
}
