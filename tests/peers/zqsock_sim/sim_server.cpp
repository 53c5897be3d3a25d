/*
 * Runs the simulator's network side: a line protocol with a login greeting, and a small HTTP
 * server for registered pages. Simulator accepts sockets and gives each line-protocol one its own
 * SimConnection, which splits the input into lines, answers the core commands and passes the rest
 * to the handler picked by the greeting. Outgoing bytes funnel through SimConnection::write, where
 * the knobs can split or merge them. Both sides share the Simulator's knobs, state and transcript,
 * and everything is driven by Qt's event loop.
 */
#include "sim_server.h"

#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace zqsim {

SimConnection::SimConnection(Simulator *sim, QTcpSocket *socket, int number)
    : QObject(sim)
    , m_sim(sim)
    , m_socket(socket)
    , m_number(number)
{
    // The socket becomes a child, so it dies with this object, which in turn belongs to the
    // Simulator.
    socket->setParent(this);
    // Turns off the delaying of small packets, which would otherwise tend to join writes that the
    // delivery knobs keep apart.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_mergeTimer.setSingleShot(true);
    m_mergeTimer.setInterval(200);
    connect(&m_mergeTimer, &QTimer::timeout, this, &SimConnection::flushMerge);
    m_byteTimer.setInterval(1);
    connect(&m_byteTimer, &QTimer::timeout, this, &SimConnection::writeNextByte);
    connect(socket, &QTcpSocket::readyRead, this, &SimConnection::readLines);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        note(QStringLiteral("closed"));
        m_closed = true;
        // Deferred because the socket is emitting this signal; deleting its parent here would
        // destroy it in the middle of its own call.
        deleteLater();
    });
    note(QStringLiteral("connected"));
    // The fallback -1 means no drop, which leaves 0 usable for a drop as soon as the event loop
    // runs. A value of 0.5 drops after 500 ms.
    const double dropAfter = knobs().number(QStringLiteral("drop_after"), -1);
    if (dropAfter >= 0) {
        after(int(dropAfter * 1000), [this] {
            note(QStringLiteral("dropping"));
            // Unlike close, abort throws away data not yet written.
            m_socket->abort();
            m_closed = true;
            deleteLater();
        });
    }
}

SimConnection::~SimConnection() = default;

const Knobs &SimConnection::knobs() const { return m_sim->knobs(); }

SharedState &SimConnection::state() { return m_sim->state(); }

void SimConnection::note(const QString &text)
{
    m_sim->record("-- " + QByteArray::number(m_number) + ' ' + text.toUtf8());
}

// TCP keeps no line boundaries, so an unfinished tail waits in m_in for the next readyRead:
// "ab\ncd" handles ab and keeps cd. m_closed is tested on every pass because a handled line may
// close the connection, and lines after it must then be ignored.
void SimConnection::readLines()
{
    m_in += m_socket->readAll();
    int lf;
    while (!m_closed && (lf = m_in.indexOf('\n')) >= 0) {
        QByteArray raw = m_in.left(lf);
        m_in.remove(0, lf + 1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        m_sim->record("<< " + QByteArray::number(m_number) + ' ' + raw);
        handleLine(raw);
    }
}

// The order of the tests matters. "silent" swallows everything, the greeting included;
// "vital_check" is answered even before login; "quit" works only after login and before that is
// judged as a failed greeting.
void SimConnection::handleLine(const QByteArray &raw)
{
    if (knobs().on(QStringLiteral("silent")))
        return;
    if (raw == "vital_check") {
        if (!knobs().on(QStringLiteral("ignore_vital")))
            send("vital_ok");
        return;
    }
    if (!m_greeted) {
        greeting(raw);
        return;
    }
    if (raw == "quit") {
        close();
        return;
    }
    // m_handler is set together with m_greeted, so it exists by the time this is reached.
    m_handler->handle(*this, parseLine(raw));
}

// "<prefix><user>:<password>", checked against the knobs user and password
// (default "admin" and empty).
void SimConnection::greeting(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    QString prefix;
    // The list comes longest first, so a prefix that is the start of another cannot claim the
    // longer one's greeting.
    for (const QString &p : registeredPrefixes()) {
        if (text.startsWith(p)) {
            prefix = p;
            break;
        }
    }
    // The search starts behind the prefix and stops at the first colon, so a password may contain
    // colons: with prefix p, "padmin:x:y" gives user admin and password x:y. Without a colon the
    // user text is meaningless, and ok is false.
    const int colon = text.indexOf(QLatin1Char(':'), prefix.size());
    const QString user = text.mid(prefix.size(), colon - prefix.size());
    const QString password = colon < 0 ? QString() : text.mid(colon + 1);
    const bool ok = !prefix.isEmpty() && colon >= 0 && !knobs().on(QStringLiteral("refuse_greeting"))
        && user == knobs().text(QStringLiteral("user"), QStringLiteral("admin"))
        && password == knobs().text(QStringLiteral("password"));
    // The connection stays open and m_greeted stays false, so the client's next line is taken as a
    // new greeting.
    if (!ok) {
        send(makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("login failed") } }));
        return;
    }
    m_greeted = true;
    m_prefix = prefix;
    m_user = user;
    m_handler = makeHandler(prefix);
    send(makeLine(QStringLiteral("ok"),
        { { QStringLiteral("id"), knobs().text(QStringLiteral("greeting_id"), QStringLiteral("zqsock")) },
            { QStringLiteral("version"), knobs().text(QStringLiteral("version"), QStringLiteral("4.4.42-sim")) },
            { QStringLiteral("oem"), knobs().text(QStringLiteral("oem"), QStringLiteral("tarnwick")) },
            { QStringLiteral("apps"), knobs().text(QStringLiteral("apps"), QStringLiteral("zqset|backup||trace")) },
            { QStringLiteral("user_id"), knobs().text(QStringLiteral("user_id"), QStringLiteral("1")) } }));
    // push=N: N indications, each followed by a dispatched line.
    const int push = int(knobs().number(QStringLiteral("push"), 0));
    for (int i = 1; i <= push; ++i) {
        const QString n = QString::number(i);
        send(makeLine(QStringLiteral("ind"), { { QStringLiteral("n"), n } }));
        // For i = 1 this sends ||f2_1|f3|disp n="1" v="a|b"; the bar inside the value checks that
        // a client does not split there.
        send("||f2_" + n.toUtf8() + "|f3|"
            + makeLine(QStringLiteral("disp"),
                { { QStringLiteral("n"), n }, { QStringLiteral("v"), QStringLiteral("a|b") } }));
    }
    const int overlong = int(knobs().number(QStringLiteral("overlong"), 0));
    // These bytes have no line end, so whatever is sent next continues the same line on the
    // client's side. They do not appear in the transcript.
    if (overlong > 0)
        sendRaw(QByteArray(overlong, 'x'));
    // Called last, so anything the handler sends here follows the "ok" answer and the knob
    // traffic.
    m_handler->greeted(*this);
}

void SimConnection::send(const QByteArray &line)
{
    if (m_closed)
        return;
    // Recorded as the logical line, before the delivery knobs split or merge it and without its
    // line end.
    m_sim->record(">> " + QByteArray::number(m_number) + ' ' + line);
    write(line + (knobs().on(QStringLiteral("crlf")) ? "\r\n" : "\n"), true);
}

void SimConnection::sendRaw(const QByteArray &bytes)
{
    if (m_closed)
        return;
    write(bytes, false);
}

// Delivery knobs: "bytewise" writes one byte per write, "merge" puts two
// lines into one write.
void SimConnection::write(const QByteArray &bytes, bool mergeable)
{
    // Tested first, so "bytewise" wins when "merge" is set too. The queue keeps the order of all
    // bytes, raw ones included.
    if (knobs().on(QStringLiteral("bytewise"))) {
        m_byteQueue += bytes;
        if (!m_byteTimer.isActive())
            m_byteTimer.start();
        return;
    }
    if (mergeable && knobs().on(QStringLiteral("merge"))) {
        // The first line waits up to 200 ms for a partner; the second completes the pair and goes
        // out with it at once. A line that stays alone is sent by the timer.
        if (m_mergePending.isEmpty()) {
            m_mergePending = bytes;
            m_mergeTimer.start();
        } else {
            m_mergePending += bytes;
            flushMerge();
        }
        return;
    }
    // A line still held for merging must leave first, or these bytes would overtake it.
    flushMerge();
    m_socket->write(bytes);
    m_socket->flush();
}

void SimConnection::flushMerge()
{
    m_mergeTimer.stop();
    if (m_mergePending.isEmpty())
        return;
    m_socket->write(m_mergePending);
    m_socket->flush();
    // Must be empty before finishClose runs, because that calls flushMerge again.
    m_mergePending.clear();
    if (m_closeWhenDrained && m_byteQueue.isEmpty())
        finishClose();
}

// Runs about every millisecond and stops itself once the queue is empty; write starts it again. A
// pending close is carried out on the tick after the last byte.
void SimConnection::writeNextByte()
{
    if (m_byteQueue.isEmpty()) {
        m_byteTimer.stop();
        if (m_closeWhenDrained)
            finishClose();
        return;
    }
    m_socket->write(m_byteQueue.left(1));
    m_socket->flush();
    m_byteQueue.remove(0, 1);
}

// With bytes still queued this only marks the wish to close, and writeNextByte finishes the job
// after draining.
void SimConnection::close()
{
    if (m_closed)
        return;
    m_closeWhenDrained = true;
    if (m_byteQueue.isEmpty())
        finishClose();
}

void SimConnection::finishClose()
{
    if (m_closed)
        return;
    // Pushes out a line held for merging before the disconnect. disconnectFromHost then lets Qt
    // write what is still buffered, and the disconnected handler deletes this object.
    flushMerge();
    m_closed = true;
    note(QStringLiteral("closing"));
    m_socket->disconnectFromHost();
}

void SimConnection::after(int ms, std::function<void()> fn)
{
    QPointer<SimConnection> self(this);
    // Passing this as context cancels the timer when the object is destroyed. The m_closed test
    // covers the time between closing and the deferred deletion.
    QTimer::singleShot(ms, this, [self, fn = std::move(fn)] {
        if (self && !self->m_closed)
            fn();
    });
}

Simulator::Simulator()
{
    connect(&m_line, &QTcpServer::newConnection, this, &Simulator::acceptLine);
    connect(&m_http, &QTcpServer::newConnection, this, &Simulator::acceptHttp);
}

void Simulator::setTranscript(const QString &path)
{
    m_transcript.setFileName(path);
    // Appends, so earlier transcript text is kept. If opening fails, record quietly does nothing.
    m_transcript.open(QIODevice::WriteOnly | QIODevice::Append);
}

void Simulator::record(const QByteArray &text)
{
    if (!m_transcript.isOpen())
        return;
    m_transcript.write(text + '\n');
    // Flushed per entry, so another process can follow the transcript while the simulator runs.
    m_transcript.flush();
}

bool Simulator::listenLine(quint16 port) { return m_line.listen(QHostAddress::LocalHost, port); }

bool Simulator::listenHttp(quint16 port) { return m_http.listen(QHostAddress::LocalHost, port); }

// Ports the real server keeps for itself: bound, never served.
bool Simulator::hold(quint16 port)
{
    // With no slot connected to newConnection, clients get no answer; the object only has to stay
    // alive to keep the port taken.
    auto *s = new QTcpServer(this);
    if (!s->listen(QHostAddress::LocalHost, port)) {
        delete s;
        return false;
    }
    m_held.append(s);
    return true;
}

void Simulator::acceptLine()
{
    // One signal may stand for several waiting clients, so the loop takes them until none is left.
    // Each SimConnection deletes itself on disconnect.
    while (QTcpSocket *s = m_line.nextPendingConnection())
        new SimConnection(this, s, ++m_connections);
}

// Headers read, and the body as long as Content-Length says.
static bool httpRequestComplete(const QByteArray &buffer)
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray head = buffer.left(end).toLower();
    // The leading newline ties the match to the start of a header name. The pattern is 16
    // characters long, which is the offset used below to reach the value.
    const int at = head.indexOf("\ncontent-length:");
    if (at < 0)
        return true;
    // The head was cut before its final line end, so the last header has no newline and its value
    // runs to the end.
    const int eol = head.indexOf('\n', at + 1);
    const qint64 length = head.mid(at + 16, eol < 0 ? -1 : eol - at - 16).trimmed().toLongLong();
    return buffer.size() - (end + 4) >= length;
}

void Simulator::acceptHttp()
{
    while (QTcpSocket *s = m_http.nextPendingConnection()) {
        s->setParent(this);
        // Owned by the connections below, so it goes with the socket even
        // when the client is still connected at exit.
        auto buffer = std::make_shared<QByteArray>();
        // A request may arrive in pieces, so they collect in the buffer until it is complete.
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            *buffer += s->readAll();
            if (httpRequestComplete(*buffer)) {
                const QByteArray request = *buffer;
                buffer->clear();
                serveHttp(s, request);
            }
        });
        connect(s, &QTcpSocket::disconnected, this, [s] { s->deleteLater(); });
    }
}

void Simulator::serveHttp(QTcpSocket *s, const QByteArray &request)
{
    const QList<QByteArray> lines = request.split('\n');
    // "GET /a?x=1 HTTP/1.1" gives method GET, path a and query x=1. value() yields an empty entry
    // for missing words, so a garbled first line ends in the 405 answer.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    HttpRequest req;
    const QUrl url(QString::fromLatin1(first.value(1)));
    req.path = url.path().mid(1);
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        req.query.insert(item.first, item.second);
    req.method = first.value(0);
    req.body = request.mid(request.indexOf("\r\n\r\n") + 4);
    for (int i = 1; i < lines.size(); ++i) {
        // The blank line ends the headers; going on would read body lines as headers.
        if (lines[i].trimmed().isEmpty())
            break;
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    record("-- http " + first.value(0) + ' ' + first.value(1));
    record("-- http user-agent " + req.headers.value("user-agent"));
    HttpResponse resp;
    const auto &pages = registeredPages();
    const auto it = pages.constFind(req.path);
    // The method is judged before the page lookup, so a PUT to an unknown path gets 405 and not
    // 404.
    if (first.value(0) != "GET" && first.value(0) != "POST") {
        resp.status = 405;
        resp.body = "method not allowed";
    } else if (it == pages.constEnd()) {
        resp.status = 404;
        resp.body = "not found";
    } else {
        resp = it.value()(req, m_state, m_knobs);
    }
    QByteArray reason = resp.status == 200 ? "OK"
        : resp.status == 403               ? "Forbidden"
        : resp.status == 404               ? "Not Found"
                                           : "Error";
    QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + resp.contentType + "\r\n";
    // States the full size even when cutAfter shortens the body: cut at 10 of 100 bytes, the
    // client expects 100 and sees the connection break after 10.
    out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
    for (const auto &h : resp.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (resp.cutAfter >= 0) {
        s->write(out + resp.body.left(int(resp.cutAfter)));
        // abort discards unwritten data, so the part meant to arrive is written out first. The
        // wait gives up if nothing gets written within 2 seconds.
        while (s->bytesToWrite() > 0 && s->waitForBytesWritten(2000)) { }
        record("-- http cut after " + QByteArray::number(resp.cutAfter));
        s->abort();
        return;
    }
    out += resp.body;
    s->write(out);
    s->disconnectFromHost();
}

} // namespace zqsim
