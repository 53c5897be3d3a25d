// Tests that bind fixed ports run through netns-run: loopback must work there.
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

// Sends one line through real sockets on fixed port 5081, with client and server in a single
// thread. The kernel completes the connect from the listen backlog, so the server may accept
// afterwards. Each blocking wait gives up after 10 s.
TEST(PrivateNetwork, FixedPortOnLoopbackAcceptsConnections)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 5081)) << qPrintable(server.errorString());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, 5081);
    ASSERT_TRUE(client.waitForConnected(10000)) << qPrintable(client.errorString());
    ASSERT_TRUE(server.waitForNewConnection(10000));
    QTcpSocket *peer = server.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    client.write("ping\n");
    ASSERT_TRUE(client.waitForBytesWritten(10000));
    ASSERT_TRUE(peer->waitForReadyRead(10000));
    EXPECT_EQ(peer->readAll(), QByteArray("ping\n"));
}
