// Line-protocol speed: the parser on 250-byte lines with ten pairs and
// escapes, and a flood of one million indications through ServerConnection,
// each beside the limit it stands on (a plain read loop over the same bytes).
#include "shared/qmrv_param_str_parser.h"
#include "shared/server_connection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// About 250 bytes: a command and ten pairs, some values with escapes.
QByteArray sampleLine(int n)
{
    QByteArray line = "event";
    for (int i = 0; i < 10; ++i) {
        line += " key" + QByteArray::number(i) + "=\"";
        // Keys 0, 3, 6 and 9 get a value with an escaped quote and an escaped newline. The
        // backslashes stay in the line as text, so the parser has to resolve them, and the only
        // real newline is the final one.
        line += (i % 3 == 0) ? QByteArray("va\\\"lue\\n") + QByteArray::number(n)
                             : QByteArray("value_") + QByteArray::number(n + i);
        line += "\"";
    }
    // Padding goes in before the closing quote, so it lengthens the value of key9 and keeps the
    // syntax whole. For n = 0 the line has 167 bytes, gets 82 more, and the newline makes it 250.
    while (line.size() < 249)
        line.insert(line.size() - 1, 'x');
    return line + '\n';
}

void ParseLines(benchmark::State &state)
{
    // The lines are decoded before timing starts, so the difference from DecodeAndParseLines is
    // the cost of fromUtf8.
    QVector<QString> lines;
    for (int i = 0; i < 1000; ++i)
        lines << QString::fromLatin1(sampleLine(i));
    // Counting QString characters gives bytes here because the sample lines are pure ASCII.
    qint64 bytes = 0;
    for (const QString &l : lines)
        bytes += l.size();
    for (auto _ : state) {
        for (const QString &l : lines) {
            // A new parser for each line keeps pairs from carrying over and counts construction as
            // part of the cost.
            QmrvParamStrParser p;
            p.parse(l);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The same lines from a UTF-8 byte buffer as the connection receives them:
// decoding included.
void DecodeAndParseLines(benchmark::State &state)
{
    QVector<QByteArray> lines;
    for (int i = 0; i < 1000; ++i)
        lines << sampleLine(i);
    for (auto _ : state) {
        for (const QByteArray &l : lines) {
            QmrvParamStrParser p;
            p.parse(QString::fromUtf8(l));
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
}

constexpr int FloodLines = 1000000;

const QByteArray &floodBytes()
{
    // Built on the first call and kept, so later servers send the same bytes without making them
    // again.
    static const QByteArray bytes = [] {
        QByteArray b = "ok id=\"zqsock\" version=\"1\" oem=\"o\" apps=\"a\" user_id=\"1\"\n";
        // The longest indication, with a six-digit number, takes 28 bytes. Reserving 40 for each
        // means the loop never has to reallocate the buffer.
        b.reserve(b.size() + FloodLines * 40);
        for (int i = 0; i < FloodLines; ++i)
            b += "ind n=\"" + QByteArray::number(i) + "\" state=\"busy\"\n";
        return b;
    }();
    return bytes;
}

// A one-shot server on a thread: reads the greeting, writes the flood, closes.
class FloodServer
{
public:
    // Binding and listening finish before the thread starts. A client can thus connect as soon as
    // the constructor returns, even if accept() has not been reached yet.
    FloodServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        ::listen(m_listen, 1);
        // The port was left at 0, so the system picks a free one and getsockname() tells which.
        socklen_t len = sizeof(a);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int c = ::accept(m_listen, nullptr, nullptr);
            char ch;
            while (::read(c, &ch, 1) == 1 && ch != '\n') { }
            const QByteArray &b = floodBytes();
            qint64 off = 0;
            // A write may take only part of the buffer, so the offset advances by what was
            // accepted. An error ends the flood early, and the client then sees fewer lines.
            while (off < b.size()) {
                const ssize_t n = ::write(c, b.constData() + off, size_t(b.size() - off));
                if (n <= 0)
                    break;
                off += n;
            }
            ::shutdown(c, SHUT_WR);
            // After the sending side is shut down, the thread waits for the client to close.
            // Closing with unread input could reset the connection and lose flood data still on
            // its way.
            while (::read(c, &ch, 1) > 0) { }
            ::close(c);
        });
    }
    ~FloodServer()
    {
        // The thread uses the listening socket, so it is joined first. The join returns only after
        // a client has connected and closed its end.
        m_thread.join();
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

void FloodThroughServerConnection(benchmark::State &state)
{
    // Makes the bytes before the timed loop, so their construction is not charged to the first
    // iteration.
    floodBytes();
    for (auto _ : state) {
        // Declared before the connection and so destroyed after it: the server's destructor waits
        // for the client's end to close.
        FloodServer server;
        ServerConnectionOptions o;
        o.traceTraffic = false; // one debug line per indication would be the whole cost
        ServerConnection c(nullptr, o);
        // The server accepts a single connection, so a second attempt would never be answered.
        c.setAutoReconnect(false);
        int seen = 0;
        QEventLoop loop;
        // The last expected indication ends the event loop. The opening "ok" line is no part of
        // the million that FloodLines stands for.
        QObject::connect(&c, &ServerConnection::serverIndication, [&](const QmrvParamStrParser &) {
            if (++seen == FloodLines)
                loop.quit();
        });
        // An error also ends the loop, which would otherwise wait for indications that no longer
        // come. The count is then short and the run is marked as failed below.
        QObject::connect(&c, &ServerConnection::error, &loop, &QEventLoop::quit);
        c.connectToServer(
            ServerConnectionParams(QStringLiteral("127.0.0.1"), server.port() - 81, {}, {}), QStringLiteral("ses"));
        loop.exec();
        if (seen != FloodLines)
            state.SkipWithError("flood incomplete");
        c.setClosing();
    }
    state.SetItemsProcessed(state.iterations() * FloodLines);
    state.SetBytesProcessed(state.iterations() * floodBytes().size());
}

void FloodPlainReadLoop(benchmark::State &state)
{
    floodBytes();
    for (auto _ : state) {
        FloodServer server;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(server.port()));
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        ::write(fd, "ses:\n", 5);
        static char buf[1 << 16];
        qint64 lines = 0;
        ssize_t n;
        // Ends when the server shuts down its sending side, since read() then returns 0.
        while ((n = ::read(fd, buf, sizeof(buf))) > 0) {
            // Only newlines are counted, so a line split over two reads counts once. When a
            // newline is the last byte, p reaches end, the search length is 0 and memchr() returns
            // null, which stops the loop.
            for (const char *p = buf, *end = buf + n;
                 (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))); ++p)
                ++lines;
        }
        ::close(fd);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * FloodLines);
    state.SetBytesProcessed(state.iterations() * floodBytes().size());
}

} // namespace

BENCHMARK(ParseLines);
BENCHMARK(DecodeAndParseLines);
// The iterations are fixed at three because each one moves about 28 MB through a new connection.
BENCHMARK(FloodPlainReadLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FloodThroughServerConnection)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // Set before the application object exists, so that the rule is in place when Qt sets up its
    // logging.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
