/*
 * Runs one client session over TCP, driven by the current socket's signals and three single-shot
 * timers. doConnect replaces the socket for each attempt, socketConnected sends the greeting, and
 * socketReadyRead cuts the bytes into lines for handleLine, which judges them as login answers
 * until one succeeds and then hands them on as signals. Drops and failures meet in connectionLost,
 * which may start the timer that leads back to doConnect. Slots of the emitted signals can call
 * back in and replace the socket, so d->socket is compared again after them.
 */
#include "shared/server_connection.h"
#include "shared/server_connection_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> g_instances { 0 };

// Trace lines never show secrets: the greeting's password, the value of a
// "password" variable and session ids are masked.
QString masked(const QString &line)
{
    // A backslash is taken together with the character after it, so an escaped quote does not end
    // the value: sid="a\"b" becomes sid="***" with nothing left over.
    static const QRegularExpression sid(QStringLiteral("(\\bsid=\")((?:[^\"\\\\]|\\\\.)*)\""));
    static const QRegularExpression pw(QStringLiteral("(\\bkey=\"password\".*?\\bvalue=\")((?:[^\"\\\\]|\\\\.)*)\""));
    QString out = line;
    out.replace(sid, QStringLiteral("\\1***\""));
    out.replace(pw, QStringLiteral("\\1***\""));
    return out;
}

bool holdsLineEnd(const QString &text) { return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')); }

} // namespace

ServerConnectionParams::ServerConnectionParams(const QString & /*hostText*/, const QString &host, int portBase,
    const QString &user, const QString & /*userText*/, const QString &password)
    : m_user(user)
    , m_password(password)
    , m_host(host)
    , m_portBase(portBase)
{
}

ServerConnection::ServerConnection(QObject *parent, const ServerConnectionOptions &options)
    : QObject(parent)
    , d(new ServerConnectionPrivate)
{
    qRegisterMetaType<QmrvParamStrParser>();
    qRegisterMetaType<QAbstractSocket::SocketError>();
    d->options = options;
    d->instanceId = g_instances++;
    // Single-shot, because each run needs a new cause: a drop, received bytes or a sent
    // vital_check.
    d->reconnectTimer.setSingleShot(true);
    d->receiveTimer.setSingleShot(true);
    d->receiveTimer.setInterval(options.receiveTimeout);
    d->vitalTimer.setSingleShot(true);
    d->vitalTimer.setInterval(options.vitalTimeout);
    connect(&d->reconnectTimer, &QTimer::timeout, this, &ServerConnection::doConnect);
    connect(&d->receiveTimer, &QTimer::timeout, this, &ServerConnection::receiveTimeout);
    connect(&d->vitalTimer, &QTimer::timeout, this, &ServerConnection::vitalTimeout);
}

ServerConnection::~ServerConnection()
{
    if (m_loggedIn)
        writeQuit();
    if (d->socket) {
        // Deleting a connected socket emits disconnected; with the link still in place,
        // socketDisconnected would emit error() and start a timer in a half-destroyed object.
        d->socket->disconnect(this);
        delete d->socket.data();
    }
}

QString ServerConnection::logPrefix(const QString &method) const
{
    return QStringLiteral("ServerConnection::%1 [%2,%3]").arg(method).arg(d->instanceId).arg(d->prefix);
}

int ServerConnection::instanceId() const { return d->instanceId; }

void ServerConnection::connectToServer(const ServerConnectionParams &params, const QString &prefix)
{
    m_params = params;
    d->prefix = prefix;
    doConnect();
}

bool ServerConnection::write(const QString &line)
{
    QString body = line;
    // One closing line feed is left out of the check: "ab\n" passes, while "ab\r\n" and "a\nb\n"
    // are refused.
    if (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    // An embedded line end would smuggle a second command to the server, and
    // a character Latin-1 cannot carry would go out as "?".
    const bool latin1 = std::all_of(body.cbegin(), body.cend(), [](QChar c) { return c.unicode() < 256; });
    if (holdsLineEnd(body) || !latin1) {
        if (d->socket)
            qDebug().noquote() << logPrefix(QStringLiteral("write"))
                               << "refused:" << masked(body.trimmed()).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return false;
    }
    return writeBytes(line.toLatin1(), masked(line.trimmed()));
}

bool ServerConnection::writeBytes(const QByteArray &bytes, const QString &traceText)
{
    if (!d->socket)
        return false;
    if (d->socket->state() != QAbstractSocket::ConnectedState) {
        qDebug().noquote() << logPrefix(QStringLiteral("write")) << "not connected";
        return false;
    }
    if (d->options.traceTraffic)
        qDebug().noquote() << logPrefix(QStringLiteral("write")) << traceText;
    // True means the socket took all bytes into its buffer, not that the server has received them.
    return d->socket->write(bytes) == bytes.size();
}

// "quit" goes out before the socket is discarded, so it must leave the
// socket's buffer now.
void ServerConnection::writeQuit()
{
    if (write(QStringLiteral("quit\n")) && d->socket)
        d->socket->flush();
}

void ServerConnection::setAutoReconnect(bool on)
{
    // Switching on starts nothing by itself, the next connectionLost does; switching off also
    // cancels an attempt already waiting.
    d->autoReconnect = on;
    if (!on)
        d->reconnectTimer.stop();
}

bool ServerConnection::autoReconnect() const { return d->autoReconnect; }

// Stays set, as connectToServer does not clear it. Errors other than RemoteHostClosedError still
// reach connectionLost.
void ServerConnection::setClosing() { d->closing = true; }

QString ServerConnection::localAddressText() const
{
    return d->socket ? d->socket->localAddress().toString() : QString();
}

QString ServerConnection::prefixText() const
{
    // The prefix "ab" looks up "srv_ab"; without a translation the caller gets that key back as
    // the text.
    const QByteArray key = QByteArrayLiteral("srv_") + d->prefix.toLatin1();
    return QCoreApplication::translate("ServerConnection", key.constData());
}

void ServerConnection::doConnect()
{
    qDebug().noquote() << logPrefix(QStringLiteral("doConnect")) << m_params.host() << m_params.portBase() + 81;
    if (m_loggedIn)
        writeQuit();
    if (QTcpSocket *old = d->socket.data()) {
        // Reports the disconnection now, while the socket is whole; it is
        // freed later because we may be inside one of its signals.
        old->abort();
        old->disconnect(this);
        old->deleteLater();
        d->socket = nullptr;
    }
    // Half a line from the old socket must not be joined to the first line of the new one.
    d->framer.clear();
    m_loggedIn = false;
    auto *s = new QTcpSocket(this);
    d->socket = s;
    connect(s, &QTcpSocket::connected, this, &ServerConnection::socketConnected);
    connect(s, &QTcpSocket::disconnected, this, &ServerConnection::socketDisconnected);
    connect(s, &QTcpSocket::readyRead, this, &ServerConnection::socketReadyRead);
    connect(s, &QAbstractSocket::errorOccurred, this, &ServerConnection::socketError);
    emit connecting();
    // A slot of connecting() may have called connectToServer and so put a newer socket in place;
    // only that one goes on.
    if (d->socket != s)
        return;
    // The highest base that passes is 65454. A base of 65500 gives 65581, which quint16 would cut
    // down to port 45.
    const int port = m_params.portBase() + 81;
    if (port < 1 || port > 65535) {
        // No such port: fails like a refused connection, from the event loop
        // as a socket would, instead of wrapping onto some other port.
        QMetaObject::invokeMethod(
            this,
            [this, guard = QPointer<QTcpSocket>(s)] {
                // By now a newer attempt may own d->socket, and this failure must not count
                // against it.
                if (guard && d->socket == guard)
                    socketError(QAbstractSocket::NetworkError);
            },
            Qt::QueuedConnection);
        return;
    }
    s->connectToHost(m_params.host(), quint16(port), QIODevice::ReadWrite);
}

void ServerConnection::socketConnected()
{
    if (d->options.traceTraffic)
        qDebug().noquote() << logPrefix(QStringLiteral("connected")) << m_params.host()
                           << (d->socket ? d->socket->socketDescriptor() : -1);
    // The abort() in doConnect may have started this timer; left running, it would tear down the
    // new connection.
    d->reconnectTimer.stop();
    // The greeting has no escapes: a line end in the credentials would make
    // a second line of the rest.
    if (holdsLineEnd(m_params.user()) || holdsLineEnd(m_params.password())) {
        qDebug().noquote() << logPrefix(QStringLiteral("write")) << "refused: line end in the credentials";
        emit login(false);
        return;
    }
    // Goes out through writeBytes because write() would refuse credentials outside Latin-1; they
    // are sent as UTF-8.
    const QByteArray greeting
        = d->prefix.toLatin1() + m_params.user().toUtf8() + ':' + m_params.password().toUtf8() + '\n';
    writeBytes(greeting, d->prefix + m_params.user() + QStringLiteral(":***"));
}

void ServerConnection::socketReadyRead()
{
    QPointer<QTcpSocket> s = d->socket;
    if (!s || sender() != s)
        return;
    // Any bytes are a sign of life, even part of a line: the silence is measured anew and a
    // pending vital_check counts as answered.
    d->receiveTimer.start();
    d->vitalTimer.stop();
    d->framer.append(s->readAll());
    QByteArray raw;
    // A line's handler may replace the socket (or drop the connection):
    // what the old one still held goes with it.
    while (s && s == d->socket && d->framer.takeLine(&raw)) {
        if (d->options.traceTraffic)
            qDebug().noquote() << logPrefix(QStringLiteral("read ")) << masked(QString::fromLatin1(raw).trimmed());
        handleLine(raw);
    }
    // The abort() emits disconnected, so this drop takes the usual way through socketDisconnected
    // and connectionLost.
    if (s && s == d->socket && d->framer.overflowed()) {
        qDebug().noquote() << logPrefix(QStringLiteral("socketError")) << "line too long, dropping the connection";
        s->abort();
    }
}

void ServerConnection::handleLine(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    // Swallowed before login too, where it would otherwise be judged as a failed login answer.
    if (text.startsWith(QLatin1String("vital_ok"))) {
        d->vitalTimer.stop();
        return;
    }
    if (m_loggedIn) {
        QmrvParamStrParser parsed;
        QString field2;
        QString field3;
        if (QmrvParamStrParser::splitDispatched(raw, &parsed, &field2, &field3)) {
            emit serverDispatched(parsed, field2, field3);
            return;
        }
        parsed.parse(text);
        emit serverIndication(parsed);
        return;
    }
    QmrvParamStrParser answer;
    answer.parse(text);
    // Any other answer reports a failure but leaves the connection open, so a later line can still
    // log in.
    if (answer.command() == QLatin1String("ok") && answer.value(QStringLiteral("id")) == QLatin1String("zqsock")) {
        m_loggedIn = true;
        m_oem = answer.value(QStringLiteral("oem"));
        // "a|b" gives two entries; an empty value gives a list with one empty string, not an empty
        // list.
        m_apps = answer.value(QStringLiteral("apps")).split(QLatin1Char('|'));
        m_version = answer.value(QStringLiteral("version"));
        m_userId = answer.value(QStringLiteral("user_id"));
        emit login(true);
    } else {
        emit login(false);
    }
}

void ServerConnection::receiveTimeout()
{
    // With the default options, bytes last read at 0 s lead to this check at 30 s and, if nothing
    // comes back, to a new connection at 50 s. The wait starts even when the write fails.
    write(QStringLiteral("vital_check\n"));
    d->vitalTimer.start();
}

void ServerConnection::vitalTimeout() { doConnect(); }

void ServerConnection::socketDisconnected()
{
    if (d->closing)
        return;
    qDebug().noquote() << logPrefix(QStringLiteral("socketDisconnected")) << "starting reconnect timerAutoReconnect";
    connectionLost(false);
}

void ServerConnection::socketError(QAbstractSocket::SocketError socketError)
{
    if (d->closing && socketError == QAbstractSocket::RemoteHostClosedError)
        return;
    qDebug().noquote() << logPrefix(QStringLiteral("socketError")) << socketError
                       << "starting reconnect timerAutoReconnect";
    connectionLost(d->options.traceAutoReconnect);
}

// A lost connection: the owner hears of it, the keep-alive stops, and a new
// attempt follows after the delay when reconnecting is on.
void ServerConnection::connectionLost(bool traceReconnect)
{
    // Cleared before error() goes out, so a slot that connects anew finds no login and sends no
    // quit.
    m_loggedIn = false;
    emit error();
    if (d->autoReconnect) {
        if (traceReconnect)
            qDebug().noquote() << "auto reconnect";
        // Starting a running timer restarts its delay, so two reports of one drop leave a single
        // attempt pending.
        d->reconnectTimer.start(d->options.reconnectDelay);
    }
    // Left running, vitalTimer would connect anew without regard to the delay or to autoReconnect.
    d->receiveTimer.stop();
    d->vitalTimer.stop();
}
