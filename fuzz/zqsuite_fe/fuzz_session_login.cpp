// Fuzz target of the frontend's session dialogue: server lines go straight
// into the session client as its connection would hand them on (no socket
// carries them), and every step is checked against the dialogue's rules.
// What the client sends goes over one loopback connection made at start, so
// that its writes succeed; the lines are read back and must be well formed.
//
// The input is cut at line feeds. A line that begins with byte 1 is an
// answer to the greeting (its next byte's low bit: accepted), byte 2 asks for
// validate_session(); any other line is a server line. Every input starts
// with an accepted greeting.
#include "fuzz/fuzz_check.h"
#include "zqsuite_fe/zqsock_login.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

bool isLatin1(const QString &s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 256; });
}

struct Rig
{
    int argc = 1;
    char name[8] = "fuzz";
    char *argv[2] = { name, nullptr };
    QCoreApplication app { argc, argv };
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    zqsock_login *login = nullptr;
    int results = 0; // zqsock_login_state signals
    bool lastResult = false;
    int failures = 0; // zqsock_protocol_failed signals
    qint64 expectedLines = 0; // lines the client has sent
    qint64 receivedLines = 0;
    QByteArray received;

    Rig()
    {
        qInstallMessageHandler(quiet);
        CHECK(server.listen(QHostAddress::LocalHost, 0));
        ServerConnectionOptions options;
        options.traceTraffic = false;
        login = new zqsock_login(nullptr, options);
        login->connection()->setAutoReconnect(false);
        QObject::connect(login, &zqsock_login::zqsock_login_state, [this](const QString &, bool ok) {
            ++results;
            lastResult = ok;
        });
        QObject::connect(login, &zqsock_login::zqsock_protocol_failed, [this](const QString &) { ++failures; });
        login->startLogin(QStringLiteral("127.0.0.1"), server.serverPort() - 81, QStringLiteral("ses"),
            QStringLiteral("admin"), QStringLiteral("pa\"ss"));
        CHECK(server.waitForNewConnection(10000));
        peer = server.nextPendingConnection();
        // The greeting shows that the client's socket is connected.
        while (!received.contains('\n')) {
            QCoreApplication::processEvents();
            if (peer->bytesAvailable() == 0)
                peer->waitForReadyRead(10);
            received += peer->readAll();
        }
        CHECK(received == "sesadmin:pa\"ss\n");
        received.clear();
    }

    // Reads what the client sent until every line it wrote has arrived.
    void drain()
    {
        for (int spins = 0; receivedLines < expectedLines; ++spins) {
            if (spins > 3000) {
                std::fprintf(stderr, "lines sent %lld, arrived %lld, state %d, connected %d\n",
                    static_cast<long long>(expectedLines), static_cast<long long>(receivedLines), login->state(),
                    int(!login->connection()->localAddressText().isEmpty()));
                std::abort();
            }
            QCoreApplication::processEvents();
            // The peer may have read during processEvents: take what it holds
            // whether or not more arrives now.
            if (peer->bytesAvailable() == 0)
                peer->waitForReadyRead(1);
            received += peer->readAll();
            int feed;
            while ((feed = received.indexOf('\n')) >= 0) {
                const QString line = QString::fromLatin1(received.left(feed));
                received.remove(0, feed + 1);
                ++receivedLines;
                QmrvParamStrParser p;
                CHECK(p.parse(line));
                const QString command = p.command();
                CHECK(command == QLatin1String("create") || command == QLatin1String("set_var")
                    || command == QLatin1String("check"));
                if (command == QLatin1String("set_var"))
                    CHECK(p.value(QStringLiteral("value"))
                        == (p.value(QStringLiteral("key")) == QLatin1String("user") ? QStringLiteral("admin")
                                                                                    : QStringLiteral("pa\"ss")));
            }
        }
    }

    // One server line, with the dialogue's rules for the state it meets.
    void indication(const QString &text)
    {
        QmrvParamStrParser line;
        line.parse(text);
        const bool ok = line.command() == QLatin1String("ok");
        const int before = login->state();
        const int results0 = results;
        const int failures0 = failures;
        const QString sid0 = login->sid();
        emit login->connection()->serverIndication(line);
        const int after = login->state();
        switch (before) {
        case zqsock_login::CreateSentState:
            if (ok) {
                CHECK(login->sid() == line.value(QStringLiteral("sid")));
                const bool sent = isLatin1(login->sid());
                CHECK(after == (sent ? zqsock_login::UserSentState : before));
                CHECK(failures == failures0 + (sent ? 0 : 1));
                expectedLines += sent ? 1 : 0;
            } else {
                CHECK(after == before && failures == failures0 + 1 && login->sid() == sid0);
            }
            CHECK(results == results0);
            break;
        case zqsock_login::UserSentState:
        case zqsock_login::PasswordSentState:
            CHECK(after == (ok ? before + 1 : before));
            CHECK(failures == failures0 + (ok ? 0 : 1) && results == results0 && login->sid() == sid0);
            expectedLines += ok ? 1 : 0;
            break;
        case zqsock_login::CheckSentState: {
            const bool valid = ok && line.value(QStringLiteral("state")) == QLatin1String("valid");
            CHECK(after == (valid ? zqsock_login::IdleState : before));
            CHECK(results == results0 + 1 && lastResult == valid && failures == failures0);
            break;
        }
        default:
            CHECK(before == zqsock_login::IdleState);
            CHECK(after == before && results == results0 && failures == failures0 && login->sid() == sid0);
            break;
        }
    }

    void greeting(bool accepted)
    {
        const int before = login->state();
        emit login->connection()->login(accepted);
        CHECK(login->state() == (accepted ? int(zqsock_login::CreateSentState) : before));
        expectedLines += accepted ? 1 : 0;
    }

    void validate()
    {
        login->validate_session();
        CHECK(login->state() == zqsock_login::IdleState);
        // The check line carries the session id: sent only when it can be.
        expectedLines += isLatin1(login->sid()) ? 1 : 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = new Rig;
    rig->greeting(true);
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    for (const QByteArray &line : input.split('\n')) {
        if (line.startsWith('\x01'))
            rig->greeting(line.size() > 1 && (line.at(1) & 1));
        else if (line.startsWith('\x02'))
            rig->validate();
        else
            rig->indication(QString::fromUtf8(line));
    }
    rig->drain();
    return 0;
}
