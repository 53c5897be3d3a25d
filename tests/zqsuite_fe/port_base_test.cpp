#include "zqsuite_fe/port_base.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// A private network namespace has nothing but its loopback.
bool inPrivateNetwork()
{
    const auto all = QNetworkInterface::allInterfaces();
    return all.size() == 1 && all.first().flags().testFlag(QNetworkInterface::IsLoopBack);
}

// Holds ports taken for the duration of a test.
struct Taken
{
    std::vector<std::unique_ptr<QTcpServer>> servers;
    void take(int port)
    {
        auto s = std::make_unique<QTcpServer>();
        ASSERT_TRUE(s->listen(QHostAddress::LocalHost, quint16(port))) << port;
        servers.push_back(std::move(s));
    }
};

} // namespace

TEST(PortBase, ProbeSeesAListenerButNotTimeWait)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    EXPECT_FALSE(portIsFree(port));

    // The server side closes first, so its port is left in TIME_WAIT.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_TRUE(client.waitForConnected(5000));
    accepted->disconnectFromHost();
    ASSERT_TRUE(client.waitForDisconnected(5000));
    client.close();
    delete accepted;
    server.close();
    QTest::qWait(50);
    EXPECT_TRUE(portIsFree(port));
}

TEST(PortBase, SettingInRangeIsUsedUnprobed)
{
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::Any, 0));
    const int base = busy.serverPort() - 81; // its line port is taken: no matter
    struct Row
    {
        QVariant setting;
        int expected;
    };
    const Row rows[] = {
        { QVariant(base), base },
        { QVariant(QString::number(base)), base },
        { QVariant(1), 1 },
        { QVariant(65454), 65454 },
    };
    for (const Row &r : rows)
        EXPECT_EQ(choosePortBase(r.setting), r.expected) << qPrintable(r.setting.toString());
}

TEST(PortBase, SettingOutOfRangeOrUnsetSearches)
{
    const int searched = findFreePortBase(30000, 50000, 1000);
    for (const QVariant &v : { QVariant(), QVariant(-1), QVariant(0), QVariant(65455), QVariant(-5), QVariant(100000),
             QVariant(QStringLiteral("abc")) })
        EXPECT_EQ(choosePortBase(v), searched) << qPrintable(v.toString());
}

TEST(PortBase, BadStepFindsNothing)
{
    EXPECT_EQ(findFreePortBase(30000, 50000, 0), -1);
    EXPECT_EQ(findFreePortBase(30000, 30000, 1000), -1);
}

// A number that is no TCP port must not wrap onto one (65536 would bind
// "any free port" and look free).
TEST(PortBase, NoPortOutsideTheRangeLooksFree)
{
    for (int port : { 0, -1, 65536, 65536 + 30081, 100000 }) {
        PortProbe p;
        EXPECT_FALSE(probePort(port, &p)) << port;
        closeProbe(&p);
    }
    EXPECT_EQ(findFreePortBase(65455, 65600, 100), -1); // its base + 81 is 65536
}

// The real plan (30000 to 50000 by 1000) needs those ports to itself.
TEST(PortBaseInPrivateNetwork, SearchSkipsBasesWithAnyPortTaken)
{
    if (!inPrivateNetwork())
        GTEST_SKIP() << "needs a private network namespace";
    EXPECT_EQ(findFreePortBase(30000, 50000, 1000), 30000);
    {
        Taken taken;
        taken.take(30081);
        EXPECT_EQ(findFreePortBase(30000, 50000, 1000), 31000);
    }
    for (int offset : { 1, 10, 80 }) {
        Taken taken;
        taken.take(30000 + offset);
        EXPECT_EQ(findFreePortBase(30000, 50000, 1000), 31000) << offset;
    }
    // The last base tried is 49000; 50000 itself never is.
    Taken taken;
    for (int base = 30000; base < 49000; base += 1000)
        taken.take(base + 10);
    EXPECT_EQ(findFreePortBase(30000, 50000, 1000), 49000);
    EXPECT_EQ(choosePortBase(QVariant(-1)), 49000);
    taken.take(49001);
    EXPECT_TRUE(portIsFree(50001) && portIsFree(50010) && portIsFree(50080) && portIsFree(50081));
    EXPECT_EQ(findFreePortBase(30000, 50000, 1000), -1);
    EXPECT_EQ(choosePortBase(QVariant()), -1);
}

// The probe listens where the server will: on 127.0.0.1 only. A listener on
// every address or on 127.0.0.1 takes the port; one on another address does not.
TEST(PortBase, ProbesOnTheLoopbackAddress)
{
    QTcpServer any;
    ASSERT_TRUE(any.listen(QHostAddress::Any, 0));
    const int port = any.serverPort();
    any.close();
    const struct
    {
        const char *what;
        QHostAddress listener;
        bool free;
    } rows[] = {
        { "nobody", QHostAddress(), true },
        { "every address", QHostAddress(QHostAddress::AnyIPv4), false },
        { "127.0.0.1", QHostAddress(QHostAddress::LocalHost), false },
        { "127.0.0.2", QHostAddress(QStringLiteral("127.0.0.2")), true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTcpServer other;
        if (!row.listener.isNull()) {
            ASSERT_TRUE(other.listen(row.listener, quint16(port))) << qPrintable(other.errorString());
        }
        PortProbe probe;
        EXPECT_EQ(probePort(port, &probe), row.free);
        if (row.free) {
            sockaddr_in addr {};
            socklen_t len = sizeof(addr);
            ASSERT_EQ(::getsockname(probe.socket, reinterpret_cast<sockaddr *>(&addr), &len), 0);
            EXPECT_EQ(ntohl(addr.sin_addr.s_addr), quint32(INADDR_LOOPBACK));
            EXPECT_EQ(ntohs(addr.sin_port), port);
        }
        closeProbe(&probe);
    }
}
