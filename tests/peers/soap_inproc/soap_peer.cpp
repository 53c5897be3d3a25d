// The in-process SOAP peer.
#include "soap_peer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <zlib.h>

namespace zq::test {

namespace {

// Plays scripted HTTP responses over loopback sockets, driven by Qt signals. Each connection gets
// its own buffer; readyRead appends to it, and serve returns without an answer until the head and
// the announced body are complete. The request is then recorded, and its position in that record
// picks the script step that play turns into bytes. Record and script are shared by all
// connections, so steps follow the order in which requests complete, whichever connection they
// came on.
QByteArray gzip(const QByteArray &data)
{
    z_stream stream {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the whole result, so one deflate call with Z_FINISH can end the stream; total_out
    // then gives the real size.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

const char *reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

// Writes bytes one per event-loop turn, then runs after.
void trickle(QTcpSocket *socket, const QByteArray &bytes, int at, std::function<void()> after)
{
    // A client that has gone ends the sending early; after runs in both cases.
    if (at >= bytes.size() || socket->state() != QAbstractSocket::ConnectedState) {
        after();
        return;
    }
    socket->write(bytes.mid(at, 1));
    socket->flush();
    // With the socket as context, the pending turn is cancelled if the socket is deleted. The
    // lambda holds copies of bytes and after, as the caller's objects may be gone by then.
    QTimer::singleShot(0, socket, [=] { trickle(socket, bytes, at + 1, after); });
}

} // namespace

SoapPeer::Step SoapPeer::answer(const QByteArray &body, int status)
{
    Step step;
    step.body = body;
    step.status = status;
    return step;
}

SoapPeer::Step SoapPeer::drop()
{
    Step step;
    step.kind = Step::Drop;
    return step;
}

SoapPeer::Step SoapPeer::silent()
{
    Step step;
    step.kind = Step::Silent;
    return step;
}

SoapPeer::SoapPeer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &SoapPeer::onConnection);
}

// Port 0 lets the system pick a free port, which url reads back, so listen must come before url.
bool SoapPeer::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

QUrl SoapPeer::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    url.setPath(QStringLiteral("/soap"));
    return url;
}

void SoapPeer::setScript(const QList<Step> &steps) { m_script = steps; }

void SoapPeer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Shared with the lambda below, so that a request arriving in several reads adds up.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            serve(socket, buffer.get());
        });
    }
}

void SoapPeer::serve(QTcpSocket *socket, QByteArray *buffer)
{
    const int end = buffer->indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer->left(end).split('\n');
    request.requestLine = lines.value(0).trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed();
        request.headerNames.append(name);
        // A repeated header keeps its last value here, while headerNames lists each occurrence.
        request.headers.insert(name.toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length").toInt();
    // The 4 is the blank line: with end at 120 and a length of 30, the request is complete at 154
    // bytes. A missing length counts as 0.
    if (buffer->size() < end + 4 + length)
        return;
    request.body = buffer->mid(end + 4, length);
    buffer->clear();
    m_requests.append(request);
    const int index = m_requests.size() - 1;
    // Requests beyond the script get its last step: with 2 steps, index 2 and later repeat step 1.
    // An empty script gives an empty 200 answer.
    const Step step = m_script.isEmpty() ? answer("") : m_script.value(index, m_script.last());
    play(socket, step, request);
}

void SoapPeer::play(QTcpSocket *socket, const Step &step, const Request &request)
{
    if (step.kind == Step::Drop) {
        // The head, then the end. (Qt itself sends a request again, up to
        // twice, when a connection closes before the head is complete, so a
        // drop that early would not be counted by the client.)
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // The connection stays open, so the client has to give up by itself.
    if (step.kind == Step::Silent)
        return;
    QByteArray body = step.body;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(step.status) + ' ' + reason(step.status) + "\r\n";
    head += "Content-Type: " + step.contentType + "\r\n";
    Framing framing = step.framing;
    if (framing == Framing::Gzip) {
        // As a real server does: gzip only for a client that accepts it.
        if (request.headers.value("accept-encoding").contains("gzip")) {
            body = gzip(body);
            head += "Content-Encoding: gzip\r\n";
        }
        framing = Framing::ContentLength;
    }
    QByteArray payload;
    switch (framing) {
    case Framing::ContentLength:
    case Framing::Gzip:
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // The length is that of the body as sent, after any compression. With 50 bytes and
        // cutShort 10, the head announces 50 and 40 follow.
        payload = body.left(body.size() - step.cutShort);
        break;
    case Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        // A body of 16 bytes goes out as chunks of 7, 7 and 2; an empty one is just the closing
        // chunk.
        for (int at = 0; at < body.size(); at += 7) {
            const QByteArray chunk = body.mid(at, 7);
            payload += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        payload += "0\r\n\r\n";
        break;
    case Framing::Close:
        // No length is announced: the end of the connection ends the body.
        payload = body;
        break;
    }
    head += "Connection: close\r\n\r\n";
    const QByteArray all = head + payload;
    auto finish = [socket] { socket->disconnectFromHost(); };
    if (step.byteByByte) {
        trickle(socket, all, 0, finish);
    } else {
        socket->write(all);
        finish();
    }
}

} // namespace zq::test
