// DDE services and conversations over real local sockets in this process
// (client calls let the event loop run, so the server here answers them),
// raw peers of ours that speak the wire format by hand (mute, garbage,
// strangers), and the wire codec on its own.
#include "platform/dde.h"
#include "platform/dde_wire.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zq::platform;
using dde_wire::Decoder;
using dde_wire::Message;
using dde_wire::Type;

namespace {

// Tests a DDE client and server against each other, and each of them against hand-driven peers.
// The fixture serves the table built by testService, whose callbacks record into a Calls object
// that the tests then inspect. RawPeer takes the client's place, FakeService the server's, and
// FakeClock lets timeouts pass without real waiting. Server and client share the event loop, so
// the helpers that wait must keep it running or no answer would come. Each test serves under a
// random name, "svc_" plus 12 hex digits, so sockets and locks of different tests do not collide.
QString uniqueService() { return QStringLiteral("svc_") + QUuid::createUuid().toString(QUuid::Id128).left(12); }

// Time that moves only when the client waits.
class FakeClock : public DdeClock
{
public:
    qint64 now() const override { return m_now; }
    // Stands in for a timed wait on a descriptor. Ready input, or a hang-up, returns without
    // moving the clock; otherwise the full ms is added although at most about 1 ms was spent in
    // poll. With a negative fd it just advances the time.
    void wait(int fd, int ms) override
    {
        // Must come before the poll: a server in this process writes its answer while events are
        // processed, and the poll then finds it.
        QCoreApplication::processEvents();
        if (fd >= 0) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 1) > 0)
                return;
        }
        m_now += ms;
    }
    qint64 m_now = 0;
};

// What the callbacks of testService saw, and how they shall behave. They hold a plain pointer to
// this object, so it must outlive the server that runs them.
struct Calls
{
    QList<QByteArray> executes;
    QList<QByteArray> pokes;
    // The execute callback returns this value, so false makes it refuse a command it has already
    // recorded.
    bool executeAnswer = true;
    // Runs inside the execute callback, after the command is recorded and before the answer is
    // returned; empty means nothing extra happens.
    std::function<void()> duringExecute;
};

// A service with System (an execute entry, a text item, a pokeable item, a
// big item, an oversized one) and a second topic.
DdeService testService(const QString &name, Calls *calls)
{
    // Makes a request callback that ignores its arguments and returns the same bytes each time.
    // The data is captured by value because the parameter is gone when the callback runs. A
    // literal such as "hello" yields 5 bytes, without its terminating zero.
    const auto fixed = [](QByteArray data) {
        return [data](const QString &, const QString &) -> std::optional<QByteArray> { return data; };
    };
    DdeTopic system { QStringLiteral("System"), {} };
    system.items.push_back(
        { QStringLiteral("Name"), nullptr, { { QStringLiteral("TEXT"), nullptr, fixed("hello") } } });
    // 614400 bytes: within the frame limit, yet large enough that the client should have to put
    // the answer together from several reads.
    system.items.push_back({ QStringLiteral("Big"), nullptr,
        { { QStringLiteral("TEXT"), nullptr, fixed(QByteArray(600 * 1024, 'b')) } } });
    // The data alone is one byte over the frame limit, so the answer cannot fit whatever the
    // header and field lengths add.
    system.items.push_back({ QStringLiteral("Huge"), nullptr,
        { { QStringLiteral("TEXT"), nullptr, fixed(QByteArray(dde_wire::kMaxFrame + 1, 'h')) } } });
    system.items.push_back({ QStringLiteral("Value"), nullptr,
        { { QStringLiteral("TEXT"),
              [calls](const QString &, const QString &, const QByteArray &data) {
                  // Recorded before the verdict, so a refused poke also becomes the last one and
                  // is what a later request returns.
                  calls->pokes << data;
                  return !data.startsWith("bad");
              },
              [calls](const QString &, const QString &) -> std::optional<QByteArray> {
                  // No poke yet means no data, which the client sees as a failed request and not
                  // as an empty value.
                  if (calls->pokes.isEmpty())
                      return std::nullopt;
                  return calls->pokes.last();
              } },
            { QStringLiteral("Private Format"), nullptr, fixed("x") } } });
    // This item has no name and no formats, just the execute callback. It does not show up in the
    // SysItems answer.
    DdeItem execute;
    execute.execute = [calls](const QString &, const QByteArray &command) {
        // Recorded first, so the command is counted even if duringExecute stops the server.
        calls->executes << command;
        if (calls->duringExecute)
            calls->duringExecute();
        return calls->executeAnswer;
    };
    system.items.push_back(execute);
    DdeTopic other { QStringLiteral("Numbers"), {} };
    other.items.push_back({ QStringLiteral("First"), nullptr, { { QStringLiteral("CSV"), nullptr, fixed("1") } } });
    // Numbers is placed before System on purpose: the Topics item answers in that order, while a
    // wild connect has to put System first.
    return DdeService { name, { other, system } };
}

QString folder()
{
    QString why;
    const QString f = ddeSocketFolder(&why);
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. On failure
    // the caller gets an empty string.
    EXPECT_FALSE(f.isEmpty()) << qPrintable(why);
    return f;
}

// The socket path the server of `service` listens at.
QString pathOf(const DdeServer &server)
{
    // Looks the listener up in the server's QObject tree, so this depends on the QLocalServer
    // being a descendant of the DdeServer. Without one the path is empty.
    const auto *s = server.findChild<QLocalServer *>();
    return s ? s->fullServerName() : QString();
}

// Waits (on the event loop) until cond holds; false after 10 s.
template <class F> bool waitFor(F cond)
{
    // 2000 rounds of 5 ms make the 10 s; time spent in events comes on top.
    for (int i = 0; i < 2000 && !cond(); ++i) {
        QCoreApplication::processEvents();
        ::usleep(5000);
    }
    // The condition is evaluated again after the loop ended on it, so it must give the same answer
    // twice and must not use up what it checks for.
    return cond();
}

// A peer that writes frames by hand and reads what comes back.
class RawPeer
{
public:
    bool connectTo(const QString &path)
    {
        m_socket.connectToServer(path);
        return m_socket.state() == QLocalSocket::ConnectedState || m_socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // Pushes the bytes out now; otherwise they could sit in the socket's buffer until the
        // event loop runs.
        m_socket.flush();
    }
    void send(Type type, quint32 id, QList<QByteArray> fields) { send(dde_wire::encode({ type, id, fields })); }
    // The next message; nothing when the other side closed or sent none.
    std::optional<Message> receive()
    {
        // Decodes before it reads, because one read can bring several messages and the next call
        // must find those still buffered. 1000 rounds of up to 10 ms bound the wait to about 10 s.
        // Bytes that the decoder rejects also end in nothing, once the socket closes or the rounds
        // are used up.
        for (int i = 0; i < 1000; ++i) {
            Message m;
            if (m_decoder.next(&m) == Decoder::Result::Message)
                return m;
            // A closed socket can still hold unread bytes, so the end is reported only when those
            // are gone too.
            if (m_socket.state() != QLocalSocket::ConnectedState && m_socket.bytesAvailable() == 0)
                return std::nullopt;
            // Lets the server in this process accept and answer; waitForReadyRead looks after this
            // socket alone.
            QCoreApplication::processEvents();
            m_socket.waitForReadyRead(10);
            m_decoder.feed(m_socket.readAll());
        }
        return std::nullopt;
    }
    bool closedByPeer()
    {
        return waitFor([this] {
            // Gives the socket a chance to notice the end of the stream; whatever arrives before
            // it is thrown away.
            m_socket.waitForReadyRead(0);
            m_socket.readAll();
            return m_socket.state() != QLocalSocket::ConnectedState;
        });
    }

private:
    QLocalSocket m_socket;
    Decoder m_decoder;
};

// A listening socket at a service's path that answers by a rule of the test.
class FakeService : public QObject
{
public:
    using Rule = std::function<QByteArray(const Message &)>;
    FakeService(const QString &service, Rule rule)
        : m_rule(std::move(rule))
    {
        // The client looks for a service at this path, with the name in lower case, so the fake
        // has to listen at exactly that file.
        m_path = folder() + QLatin1Char('/') + service.toLower();
        // Listening fails if a socket file from an earlier run is still there.
        QLocalServer::removeServer(m_path);
        m_server.listen(m_path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection()) {
                // One decoder per connection, as a frame may be split over several reads. It is
                // freed with its socket; that connection has no context object and captures
                // nothing of this class, so it also works while the FakeService is being
                // destroyed.
                auto *decoder = new Decoder;
                connect(s, &QObject::destroyed, [decoder] { delete decoder; });
                connect(s, &QLocalSocket::readyRead, this, [this, s, decoder] {
                    decoder->feed(s->readAll());
                    Message m;
                    while (decoder->next(&m) == Decoder::Result::Message) {
                        // Counts decoded messages, not reads, so tests can check how many messages
                        // the client really sent.
                        ++received;
                        // An empty answer from the rule writes nothing, which is how a test plays
                        // a peer that stays silent.
                        s->write(m_rule(m));
                    }
                });
            }
        });
    }
    ~FakeService() override { QFile::remove(m_path); }
    bool listening() const { return m_server.isListening(); }
    int received = 0;

private:
    Rule m_rule;
    QString m_path;
    QLocalServer m_server;
};

// Repeats the id of the message, which ties the acknowledgement to the question it answers.
QByteArray ack(const Message &m) { return dde_wire::encode({ Type::Ack, m.id, {} }); }

} // namespace

// ------------------------------------------------------------ conversations

class DdeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = uniqueService();
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on a
        // serving server.
        ASSERT_TRUE(server.start(testService(name, &calls))) << qPrintable(server.errorString());
    }
    QString name;
    // Declared before the server and therefore destroyed after it, since the server's callbacks
    // point here.
    Calls calls;
    DdeServer server;
};

TEST_F(DdeTest, ConnectsToTheServiceAndItsTopicsWithoutCase)
{
    for (const auto &[service, topic] : { std::pair { name, QStringLiteral("System") },
             std::pair { name.toUpper(), QStringLiteral("system") }, std::pair { name, QStringLiteral("NUMBERS") } }) {
        dde_conversation conversation;
        EXPECT_TRUE(conversation.connect(service, topic)) << qPrintable(conversation.detail());
        EXPECT_TRUE(conversation.isConnected());
    }
    dde_conversation conversation;
    // Three failures at different stages follow: a running server refuses the topic, no server has
    // the name, and an execute is tried without a conversation. The error text is the same for
    // each; the detail text is meant for telling them apart.
    EXPECT_FALSE(conversation.connect(name, QStringLiteral("Nothing")));
    EXPECT_EQ(conversation.errorString(), QStringLiteral("DDE Error"));
    EXPECT_FALSE(conversation.isConnected());
    EXPECT_FALSE(conversation.connect(uniqueService(), QStringLiteral("System")));
    EXPECT_EQ(conversation.errorString(), QStringLiteral("DDE Error"));
    EXPECT_FALSE(conversation.execute("[x]")) << "no conversation";
    EXPECT_EQ(conversation.errorString(), QStringLiteral("DDE Error"));
}

TEST_F(DdeTest, BuiltInSystemItemsListTheTables)
{
    dde_conversation c;
    ASSERT_TRUE(c.connect(name, QStringLiteral("System")));
    struct Row
    {
        const char *item;
        QByteArray answer;
    };
    // The service's own items come in table order, then the four built-in ones. The execute entry
    // has no name and is absent.
    const QByteArray items("Name\tBig\tHuge\tValue\tTopics\tSysItems\tFormats\tTopicItemList");
    // The built-in lists end in a zero byte while Name returns its bare 5 bytes. Formats names
    // TEXT once although several items offer it.
    const Row rows[] = {
        { "Topics", QByteArray("Numbers\tSystem") + '\0' },
        { "SysItems", items + '\0' },
        { "TopicItemList", items + '\0' },
        { "Formats", QByteArray("TEXT\tPrivate Format") + '\0' },
        { "Name", "hello" },
    };
    for (const Row &r : rows) {
        const auto data = c.requestData(QLatin1String(r.item));
        ASSERT_TRUE(data) << r.item << ": " << qPrintable(c.detail());
        EXPECT_EQ(*data, r.answer) << r.item;
    }
    // On another topic the lists are that topic's.
    ASSERT_TRUE(c.connect(name, QStringLiteral("Numbers")));
    // Connecting again moved the same object to the new topic, so the lists now come from Numbers.
    EXPECT_EQ(c.requestData(QStringLiteral("SysItems")).value_or("-"), QByteArray("First") + '\0');
    // TEXT is listed although the topic's own item, First, offers CSV alone.
    EXPECT_EQ(c.requestData(QStringLiteral("Formats")).value_or("-"), QByteArray("TEXT\tCSV") + '\0');
    EXPECT_FALSE(c.requestData(QStringLiteral("Topics"))) << "Topics is an item of System only";
    EXPECT_EQ(c.requestData(QStringLiteral("First"), QStringLiteral("csv")).value_or("-"), QByteArray("1"));
}

TEST_F(DdeTest, RequestCopiesAtMostTheBufferAndFailsWithoutData)
{
    dde_conversation c;
    ASSERT_TRUE(c.connect(name, QStringLiteral("System")));
    char buffer[8] = {};
    // A buffer of 3 gets "hel" and the return value 3, with no terminating zero added. With room
    // for 8 the result is the real length, 5.
    EXPECT_EQ(c.request(QStringLiteral("Name"), buffer, 3), 3);
    EXPECT_EQ(QByteArray(buffer, 3), QByteArray("hel"));
    EXPECT_EQ(c.request(QStringLiteral("Name"), buffer, 8), 5);
    struct Row
    {
        QString item;
        QString format;
    };
    const Row failing[] = {
        { QStringLiteral("Unknown"), QStringLiteral("TEXT") }, { QStringLiteral("Name"), QStringLiteral("BITMAP") },
        { QStringLiteral("Value"), QStringLiteral("TEXT") }, // its callback has nothing yet
        { QStringLiteral("Huge"), QStringLiteral("TEXT") }, // over the frame limit
        { QString(256, QLatin1Char('n')), QStringLiteral("TEXT") }, // a name too long for DDE
    };
    for (const Row &r : failing) {
        EXPECT_FALSE(c.requestData(r.item, r.format)) << qPrintable(r.item.left(10));
        EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));
        EXPECT_TRUE(c.isConnected()) << "a refused request keeps the conversation";
    }
    // Failure is -1, so it cannot be mistaken for a count of copied bytes.
    EXPECT_EQ(c.request(QStringLiteral("Unknown"), buffer, 8), -1);
    // Asked after the refusals on the same conversation, so it also shows that none of them left
    // the stream out of step.
    const auto big = c.requestData(QStringLiteral("Big"));
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, QByteArray(600 * 1024, 'b'));
}

TEST_F(DdeTest, ExecuteReachesTheCallbackAndIsAcknowledgedWhenItSaysSo)
{
    dde_conversation c;
    ASSERT_TRUE(c.connect(name, QStringLiteral("System")));
    EXPECT_TRUE(c.execute("[setnumber \"0815\"]")) << qPrintable(c.detail());
    ASSERT_EQ(calls.executes.size(), 1);
    EXPECT_EQ(calls.executes.at(0), QByteArray("[setnumber \"0815\"]")) << "the terminating zero is not the text's";
    calls.executeAnswer = false;
    EXPECT_FALSE(c.execute("[dial \"1\"]"));
    EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));
    // The callback did run for the refused command: a refusal is its answer, not a failure to
    // reach it.
    EXPECT_EQ(calls.executes.size(), 2);
    // A topic without an execute entry does not acknowledge.
    ASSERT_TRUE(c.connect(name, QStringLiteral("Numbers")));
    EXPECT_FALSE(c.execute("[x]"));
    // Still 2, so a command sent to Numbers does not fall through to the execute entry of System.
    EXPECT_EQ(calls.executes.size(), 2);
}

TEST_F(DdeTest, PokeIsAcceptedOrRefusedAndAdvisesTheLinks)
{
    RawPeer watcher;
    ASSERT_TRUE(watcher.connectTo(pathOf(server)));
    watcher.send(Type::Connect, 1, { name.toUtf8(), "System" });
    ASSERT_EQ(watcher.receive().value_or(Message {}).type, Type::Ack);
    // The link is asked for as "value", but the advice below carries the spelling of the server's
    // table, "Value".
    watcher.send(Type::AdviseStart, 2, { "value", "TEXT" });
    ASSERT_EQ(watcher.receive().value_or(Message {}).type, Type::Ack);
    watcher.send(Type::AdviseStart, 3, { "Nothing", "TEXT" });
    EXPECT_EQ(watcher.receive().value_or(Message {}).type, Type::Nack);

    dde_conversation c;
    ASSERT_TRUE(c.connect(name, QStringLiteral("System")));
    EXPECT_TRUE(c.poke(QStringLiteral("Value"), "42")) << qPrintable(c.detail());
    const auto advised = watcher.receive();
    ASSERT_TRUE(advised);
    EXPECT_EQ(advised->type, Type::AdviseData);
    // The order of the fields is topic, item, format, data. The extra parentheses keep the commas
    // of the list from splitting the macro's arguments.
    EXPECT_EQ(advised->fields, (QList<QByteArray> { "System", "Value", "TEXT", "42" }));
    EXPECT_EQ(c.requestData(QStringLiteral("Value")).value_or("-"), QByteArray("42"));

    EXPECT_FALSE(c.poke(QStringLiteral("Value"), "bad"));
    EXPECT_FALSE(c.poke(QStringLiteral("Name"), "1")) << "no poke callback";
    EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));

    // Posts without a poke and in another case. The data comes from the request callback, which
    // returns the refused "bad" because that was recorded before it was refused.
    server.postAdvise(QStringLiteral("VALUE"));
    const auto posted = watcher.receive();
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->fields.value(3), QByteArray("bad")) << "the request callback renders the last poke";
}

TEST_F(DdeTest, WildConnectListsSystemFirst)
{
    dde_client client(dde_conversation::callback);
    ASSERT_TRUE(client.initialize());
    using Pairs = QList<QPair<QString, QString>>;
    const QString sys = QStringLiteral("System");
    const QString numbers = QStringLiteral("Numbers");
    EXPECT_EQ(client.wildConnect(name, QString()), (Pairs { { name, sys }, { name, numbers } }));
    EXPECT_EQ(client.wildConnect(name, QStringLiteral("numbers")), (Pairs { { name, numbers } }));
    EXPECT_EQ(client.wildConnect(name, QStringLiteral("none")), Pairs {});
    // Tests for containment and not equality, because other services running for this user may
    // answer an empty name too.
    EXPECT_TRUE(client.wildConnect(QString(), sys).contains({ name, sys })) << "every service is asked";
    client.uninitialize();
    EXPECT_EQ(client.instance(), 0u);
    EXPECT_EQ(client.wildConnect(name, QString()), Pairs {}) << "without an instance";
}

TEST_F(DdeTest, OneServerPerNameWithoutCase)
{
    DdeServer second;
    EXPECT_FALSE(second.start(testService(name.toUpper(), &calls)));
    EXPECT_FALSE(second.errorString().isEmpty());
    // The same second object is started again after its failed attempt, so a refused start must
    // leave it usable and stop must release the name.
    server.stop();
    EXPECT_TRUE(second.start(testService(name.toUpper(), &calls))) << qPrintable(second.errorString());
}

TEST_F(DdeTest, ServerGoneMidConversationIsADdeError)
{
    dde_conversation c;
    ASSERT_TRUE(c.connect(name, QStringLiteral("System")));
    // Makes sure the server counts the conversation before it is stopped, so that a live one is
    // cut.
    ASSERT_TRUE(waitFor([&] { return server.conversationCount() == 1; }));
    server.stop();
    EXPECT_FALSE(c.execute("[setnumber \"1\"]"));
    EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.requestData(QStringLiteral("Name")));
    EXPECT_TRUE(calls.executes.isEmpty());
    // The name is free again, also for a socket file left behind.
    ASSERT_TRUE(server.start(testService(name, &calls)));
    EXPECT_TRUE(c.connect(name, QStringLiteral("System")));
}

TEST_F(DdeTest, ServerStoppedByItsOwnCallback)
{
    dde_conversation c;
    ASSERT_TRUE(c.connect(name, QStringLiteral("System")));
    // Stops the server from within a callback that it is still running, so it has to survive the
    // return into its own code. The callback returns true, yet the client sees a failure because
    // the answer can no longer be sent.
    calls.duringExecute = [this] { server.stop(); };
    EXPECT_FALSE(c.execute("[quit]")) << "the answer goes down with the server";
    EXPECT_EQ(calls.executes.size(), 1);
    EXPECT_FALSE(server.isServing());
}

TEST_F(DdeTest, GarbageFromAClientEndsOnlyItsConversation)
{
    // Opened before the garbage is sent and used after it, to show that another client's
    // conversation is untouched.
    dde_conversation good;
    ASSERT_TRUE(good.connect(name, QStringLiteral("System")));
    // The first entry reads as a frame length of 4294967295. The last begins with a valid frame
    // that is refused with a Nack, followed by an unknown type that ends the connection.
    const QList<QByteArray> garbage = {
        QByteArray("\xff\xff\xff\xff", 4), // too long a frame
        dde_wire::encode({ Type::Request, 1, { QByteArray(300, 'i'), "TEXT" } }), // a name too long
        dde_wire::encode({ Type::Ack, 1, {} }) + dde_wire::encode({ Type(0x33), 2, {} }),
    };
    for (const QByteArray &bytes : garbage) {
        RawPeer peer;
        ASSERT_TRUE(peer.connectTo(pathOf(server)));
        peer.send(Type::Connect, 1, { name.toUtf8(), "System" });
        ASSERT_EQ(peer.receive().value_or(Message {}).type, Type::Ack);
        peer.send(bytes);
        // A server's message from a client is refused; garbage drops it.
        for (;;) {
            const auto m = peer.receive();
            if (!m)
                break;
            EXPECT_EQ(m->type, Type::Nack);
        }
        // The loop above also ends when receive times out, so the closing itself is checked
        // separately.
        EXPECT_TRUE(peer.closedByPeer()) << bytes.toHex().left(40).constData();
    }
    EXPECT_TRUE(good.execute("[still]"));
}

// ------------------------------------------------------------ raw peers

TEST(DdePeers, ServerProcessKilledMidConversation)
{
    const QString service = uniqueService();
    QProcess child;
    child.start(zq::test::program(QStringLiteral("dde_serve_helper")), { service });
    // The helper prints its line only after its server has started; connecting earlier could find
    // no socket.
    ASSERT_TRUE(child.waitForStarted() && child.waitForReadyRead(10000));
    ASSERT_EQ(child.readLine(), QByteArray("ready\n"));
    dde_conversation c;
    ASSERT_TRUE(c.connect(service, QStringLiteral("System"))) << qPrintable(c.detail());
    ASSERT_TRUE(c.execute("[setnumber \"7\"]")) << qPrintable(c.detail());
    ASSERT_TRUE(child.waitForReadyRead(10000));
    EXPECT_EQ(child.readLine(), QByteArray("[setnumber \"7\"]\n"));
    // On Unix this is SIGKILL, so no destructor runs in the helper and its socket file stays
    // behind.
    child.kill();
    // The process must really be gone before the next call, or it might still answer.
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_FALSE(c.execute("[setnumber \"8\"]"));
    EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));
    EXPECT_FALSE(c.isConnected());
    EXPECT_FALSE(c.connect(service, QStringLiteral("System"))) << "the socket left behind serves nobody";
    // The killed server's lock went with it: the name can be served again.
    Calls calls;
    DdeServer next;
    EXPECT_TRUE(next.start(testService(service, &calls))) << qPrintable(next.errorString());
    EXPECT_TRUE(c.connect(service, QStringLiteral("System")));
}

TEST(DdePeers, UnacknowledgedExecuteFailsAfterTenSecondsOnTheClock)
{
    const QString service = uniqueService();
    // Acknowledges the connect and never answers anything else.
    FakeService mute(service, [](const Message &m) { return m.type == Type::Connect ? ack(m) : QByteArray(); });
    ASSERT_TRUE(mute.listening());
    // Here ten seconds pass in steps that take about a millisecond each.
    FakeClock clock;
    dde_conversation c(&clock);
    ASSERT_TRUE(c.connect(service, QStringLiteral("System"))) << qPrintable(c.detail());
    const qint64 before = clock.now();
    EXPECT_FALSE(c.execute("[setnumber \"1\"]"));
    EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));
    EXPECT_GE(clock.now() - before, 10000);
    // The margin of 100 ms also bounds the steps in which the client waits: a coarser one could
    // overshoot it.
    EXPECT_LT(clock.now() - before, 10100);
    // One connect and one execute: the client does not send the command again while it waits.
    EXPECT_EQ(mute.received, 2);
    // A request waits as long.
    const qint64 again = clock.now();
    // That the clock moves a full ten seconds again shows that the first timeout left the
    // conversation open; without one the request would fail at once.
    EXPECT_FALSE(c.requestData(QStringLiteral("State")));
    EXPECT_GE(clock.now() - again, 10000);
}

TEST(DdePeers, GarbageFromTheServerIsADdeError)
{
    // The first answer claims a length of 2, less than the 5 bytes of type and id. In the second,
    // "HTTP" reads as a length of 1213486160. The third is framed correctly but carries two
    // fields, where Data has one.
    const QList<QByteArray> answers = {
        QByteArray("\0\0\0\x02xx", 6),
        QByteArray("HTTP/1.0 200 OK\r\n\r\n"),
        dde_wire::encode({ Type::Data, 1, { "a", "b" } }),
    };
    for (const QByteArray &answer : answers) {
        const QString service = uniqueService();
        FakeService liar(service, [answer](const Message &) { return answer; });
        dde_conversation c;
        EXPECT_FALSE(c.connect(service, QStringLiteral("System")));
        EXPECT_EQ(c.errorString(), QStringLiteral("DDE Error"));
        EXPECT_TRUE(c.detail().contains(QStringLiteral("garbage"))) << qPrintable(c.detail());
        EXPECT_FALSE(c.isConnected());
    }
}

TEST(DdePeers, ClipboardFormatNumbers)
{
    // TEXT, TIFF and PALETTE have the fixed numbers 1, 6 and 9 of the Windows clipboard formats,
    // whatever the case of the name.
    EXPECT_EQ(ddeClipboardFormat(QStringLiteral("TEXT")), 1);
    EXPECT_EQ(ddeClipboardFormat(QStringLiteral("tiff")), 6);
    EXPECT_EQ(ddeClipboardFormat(QStringLiteral("PALETTE")), 9);
    const int own = ddeClipboardFormat(QStringLiteral("Rich Text Format"));
    // 0xC000 is where Windows starts the range for formats registered by name. The same name must
    // keep its number when asked again, and another name must get a different one.
    EXPECT_GE(own, 0xC000);
    EXPECT_EQ(ddeClipboardFormat(QStringLiteral("rich text format")), own);
    EXPECT_NE(ddeClipboardFormat(QStringLiteral("CSV")), own);
}

// ------------------------------------------------------------ folder and peers

TEST(DdeFolder, IsPrivateAndFallsBackToTheCacheFolder)
{
    // Kept to be put back at the end, since the environment belongs to the whole process and later
    // tests derive their socket folder from it.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st;
    const QString f = folder();
    EXPECT_EQ(f, QFile::decodeName(runtime) + QStringLiteral("/zq-dde"));
    ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A runtime folder open to others is not used.
    const QString open = zq::test::makeTempDir(QStringLiteral("open-runtime"));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // Two passes: a runtime folder with mode 0755, then no runtime folder at all, as the empty
    // value unsets the variable.
    for (const QByteArray &value : { QFile::encodeName(open), QByteArray() }) {
        if (value.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", value);
        const QString fallback = folder();
        EXPECT_EQ(fallback, QFile::decodeName(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/zq-dde"));
        ASSERT_EQ(::stat(QFile::encodeName(fallback).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        Calls calls;
        DdeServer server;
        EXPECT_TRUE(server.start(testService(uniqueService(), &calls)));
        EXPECT_TRUE(pathOf(server).startsWith(fallback));
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    // The open folder must be rejected before anything is created in it.
    EXPECT_FALSE(QDir(open + QStringLiteral("/zq-dde")).exists());
}

TEST(DdeFolder, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as a second user needs root (a private user namespace maps only our own uid)";
    Calls calls;
    DdeServer server;
    const QString service = uniqueService();
    ASSERT_TRUE(server.start(testService(service, &calls)));
    const QByteArray path = QFile::encodeName(pathOf(server));
    const QByteArray file = QFile::encodeName(QFileInfo(pathOf(server)).fileName());
    // Let the stranger reach the socket (from inside the folder, as the
    // folders above stay closed): only the peer check is left.
    const QByteArray dir = QFile::encodeName(folder());
    // 0711 lets others pass through the folder without listing it, and connecting to a Unix socket
    // needs write permission on its file.
    ASSERT_EQ(::chmod(dir.constData(), 0711), 0);
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);
    // Both frames go out together, so a server that let the stranger in would have the command at
    // hand and record it. The 11 bytes are the 10 characters and their zero.
    const QByteArray frames = dde_wire::encode({ Type::Connect, 1, { service.toUtf8(), "System" } })
        + dde_wire::encode({ Type::Execute, 2, { QByteArray("[stranger]", 11) } });
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        char outcome = 'x';
        // The order matters: the folder is entered and the group changed while still root, as
        // giving up the user id first would take away the right to do either. If a step fails, the
        // outcome stays 'x'.
        if (::chdir(dir.constData()) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            // Copies the name without a terminator; the zeroed structure supplies it.
            std::memcpy(addr.sun_path, file.constData(), size_t(file.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
                outcome = 'c';
            } else {
                (void)::send(fd, frames.constData(), size_t(frames.size()), MSG_NOSIGNAL);
                char buf[64];
                pollfd p { fd, POLLIN, 0 };
                // No reaction within 10 s gives 't' and received bytes give 'a'. A closed
                // connection makes recv return 0 or an error, which gives 'r'.
                outcome = ::poll(&p, 1, 10000) <= 0 ? 't' : ::recv(fd, buf, sizeof buf, 0) > 0 ? 'a' : 'r';
            }
        }
        (void)::write(result[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    char outcome = 0;
    // The server must run while the stranger waits for its verdict.
    ASSERT_TRUE(waitFor([&] {
        // A timeout of 0 only looks, so the event loop keeps turning. A blocking read here would
        // stall the server that the child is waiting for.
        pollfd p { result[0], POLLIN, 0 };
        return ::poll(&p, 1, 0) > 0;
    }));
    ASSERT_EQ(::read(result[0], &outcome, 1), 1);
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    ::chmod(dir.constData(), 0700);
    EXPECT_EQ(outcome, 'r') << "c: could not connect, a: answered, t: left hanging";
    EXPECT_TRUE(calls.executes.isEmpty());
}

// ------------------------------------------------------------ wire codec

TEST(DdeWire, FramesRoundTripAlsoByteByByte)
{
    // Picked for the edges: an id near the top of 32 bits, zero bytes inside a field, no fields,
    // an empty last field, and 70000 bytes, more than a 16-bit length could hold.
    const QList<Message> messages = {
        { Type::Connect, 7, { "zqflash", "System" } },
        { Type::Execute, 0xfffffffe, { QByteArray("[a]\0", 4) } },
        { Type::WildReply, 3, {} },
        { Type::WildReply, 3, { "a", "b", "c", "d" } },
        { Type::Data, 9, { QByteArray(70000, '\0') } },
        { Type::AdviseData, 0, { "t", "i", "TEXT", "" } },
    };
    QByteArray stream;
    for (const Message &m : messages)
        stream += dde_wire::encode(m);
    Decoder whole;
    Decoder bytewise;
    whole.feed(stream);
    QList<Message> fromBytes;
    // One byte can complete at most one frame, so a single call of next per byte is enough.
    for (char b : stream) {
        bytewise.feed(QByteArray(1, b));
        Message m;
        if (bytewise.next(&m) == Decoder::Result::Message)
            fromBytes << m;
    }
    // Fatal, because the loop below indexes fromBytes by the position in messages.
    ASSERT_EQ(fromBytes.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        Message m;
        ASSERT_EQ(whole.next(&m), Decoder::Result::Message) << i;
        for (const Message &got : { m, fromBytes.at(i) }) {
            EXPECT_EQ(got.type, messages.at(i).type) << i;
            EXPECT_EQ(got.id, messages.at(i).id) << i;
            EXPECT_EQ(got.fields, messages.at(i).fields) << i;
        }
    }
    Message m;
    EXPECT_EQ(whole.next(&m), Decoder::Result::NeedMore);
    // Nothing may be left over once the last frame has been taken.
    EXPECT_EQ(whole.pending(), 0);
}

TEST(DdeWire, BadFramesAreErrorsThatStay)
{
    // Builds a frame by hand so that its body can be wrong. The length counts the type, the 4
    // bytes of id and the body, but not itself: a body of 2 bytes gives 1 + 4 + 2 = 7.
    const auto frame = [](quint8 type, QByteArray body) {
        QByteArray f = QByteArray(1, char(type)) + QByteArray("\0\0\0\1", 4) + body;
        const quint32 n = quint32(f.size());
        // The length is sent with its highest byte first.
        const char length[4] = { char(n >> 24), char(n >> 16), char(n >> 8), char(n) };
        return QByteArray(length, 4) + f;
    };
    struct Row
    {
        const char *what;
        QByteArray bytes;
        const char *error;
    };
    // A body is a 2-byte field count, then a 4-byte length and the bytes for each field. "Field
    // beyond its frame" announces one field of 9 bytes but holds 2; "field count beyond its frame"
    // announces two fields and ends after an empty one. The length over the limit is 0x100001, or
    // 1048577.
    const Row rows[] = {
        { "length below the header",
            QByteArray("\0\0\0\x03"
                       "abc",
                7),
            "too short" },
        { "length over the limit", QByteArray("\0\x10\0\x01", 4), "too long" },
        { "field beyond its frame",
            frame(1,
                QByteArray("\0\1\0\0\0\x09"
                           "ab",
                    8)),
            "beyond" },
        { "field count beyond its frame", frame(1, QByteArray("\0\2\0\0\0\0", 6)), "beyond" },
        { "bytes after the fields", frame(8, QByteArray("\0\0z", 3)), "after the last field" },
        { "unknown type", frame(0x40, QByteArray("\0\0", 2)), "unknown message type" },
        { "wrong field count", frame(1, QByteArray("\0\1\0\0\0\0", 6)), "fields" },
        { "odd pair list", frame(0x84, QByteArray("\0\1\0\0\0\0", 6)), "fields" },
        { "name too long", dde_wire::encode({ Type::Request, 1, { QByteArray(256, 'n'), "TEXT" } }), "name of 256" },
    };
    for (const Row &r : rows) {
        // A fresh decoder for each row, as an error never clears.
        Decoder d;
        d.feed(r.bytes);
        Message m;
        ASSERT_EQ(d.next(&m), Decoder::Result::Error) << r.what;
        EXPECT_TRUE(d.errorString().contains(QLatin1String(r.error))) << r.what << ": " << qPrintable(d.errorString());
        // A valid frame after the bad one: once framing is lost, the decoder must not pick up the
        // stream again.
        d.feed(dde_wire::encode({ Type::Ack, 1, {} }));
        EXPECT_EQ(d.next(&m), Decoder::Result::Error) << r.what << ": the stream stays lost";
    }
    // A name of exactly 255 bytes is fine.
    Decoder d;
    d.feed(dde_wire::encode({ Type::Request, 1, { QByteArray(255, 'n'), "TEXT" } }));
    Message m;
    EXPECT_EQ(d.next(&m), Decoder::Result::Message);
}
