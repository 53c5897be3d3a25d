/*
 * Carries DDE conversations between processes of one user over local sockets, with dde_wire frames
 * as messages. The server holds a lock per service name, listens on that name's socket and passes
 * decoded messages to handle(), which searches the service's topics, items and formats and runs
 * their callbacks. The client side blocks: dde_conversation sends each transaction with a fresh id
 * through its DdeChannel and waits on a DdeClock for the answer with that id. A conversation needs
 * an acknowledged Connect before it can request, poke, execute or advise. Records of ended
 * conversations outlive the callback that ended them.
 */
#include "platform/dde.h"
#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::platform {

using dde_wire::Decoder;
using dde_wire::Message;
using dde_wire::Type;

namespace {

const QString kSystem = QStringLiteral("System");
const QString kText = QStringLiteral("TEXT");
const QString kDdeError = QStringLiteral("DDE Error");

// Service, topic, item and format names are all compared through this, without regard to case.
bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QByteArray name(const QString &text) { return text.toUtf8(); }
QString text(const QByteArray &bytes) { return QString::fromUtf8(bytes); }

// Room for the data of one frame beside its names and headers.
constexpr int kMaxData = dde_wire::kMaxFrame - 4 * (dde_wire::kMaxName + 4) - 16;

// A service's socket: one per service name, without case.
QString socketPath(const QString &folder, const QString &service)
{
    // Lower case gives one path for every spelling of a service. The five characters held back are
    // the length of ".lock", which start() appends to this path for the lock file.
    return folder + QLatin1Char('/') + socketFileName(service.toLower(), socketNameRoom(folder) - 5);
}

// The list items' wire form: names parted by tabs and closed by one zero byte, so A and B become
// the four bytes A, tab, B, zero.
QByteArray tabList(const QStringList &names) { return names.join(QLatin1Char('\t')).toUtf8() + '\0'; }

class SteadyClock : public DdeClock
{
public:
    SteadyClock() { m_timer.start(); }
    qint64 now() const override { return m_timer.elapsed(); }
    // poll() ignores a negative fd, so wait(-1, 5) is a plain pause of up to 5 ms. Longer waits
    // are cut to 5 ms as well, so callers must loop against their own deadline.
    void wait(int fd, int ms) override
    {
        // Runs pending Qt events of this thread, among them the socket handlers of a DdeServer
        // living here. Without it a client could never be answered by a server in its own thread.
        // Other handlers may run too, so state can change across a wait.
        QCoreApplication::processEvents();
        // Short slices: a server in this process answers only between them.
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, qBound(0, ms, 5));
    }

private:
    QElapsedTimer m_timer;
};

} // namespace

// A blocking conversation socket: connect, send and wait for the answer of
// one transaction on the clock.
class DdeChannel
{
public:
    // Clock and callback are borrowed, not owned; both must outlive the channel.
    DdeChannel(DdeClock *clock, const DdeClientCallback *callback)
        : m_clock(clock)
        , m_callback(callback)
    {
    }
    ~DdeChannel() { close(); }

    bool open(const QString &path, QString *why)
    {
        close();
        // Gives a clearer message when no socket file exists. A file left by an ended server
        // passes this test and fails at the connection below.
        if (!QFileInfo::exists(path)) {
            *why = QStringLiteral("nobody serves %1").arg(path);
            return false;
        }
        m_socket = new QLocalSocket;
        m_socket->connectToServer(path);
        const qint64 deadline = m_clock->now() + dde_conversation::kTimeoutMs;
        // waitForConnected(0) only looks, without blocking; the pause comes from the clock, which
        // also lets a server in this thread accept. A connection made at once skips the loop.
        while (m_socket->state() == QLocalSocket::ConnectingState && m_clock->now() < deadline) {
            if (m_socket->waitForConnected(0))
                break;
            m_clock->wait(-1, 5);
        }
        // The message is built before close(), which deletes the socket that holds the error text.
        if (m_socket->state() != QLocalSocket::ConnectedState) {
            *why = QStringLiteral("cannot connect to %1: %2").arg(path, m_socket->errorString());
            close();
            return false;
        }
        // Checked before the first byte is sent, so a server of another user receives no names or
        // data.
        if (!peerIsSameUser(int(m_socket->socketDescriptor()))) {
            *why = QStringLiteral("%1 is served by another user").arg(path);
            close();
            return false;
        }
        return true;
    }

    void close()
    {
        if (m_socket) {
            m_socket->abort();
            delete m_socket;
            m_socket = nullptr;
        }
        // A fresh decoder, so that half a frame or an error of the old connection cannot spoil the
        // next one.
        m_decoder = Decoder();
    }

    bool isOpen() const { return m_socket != nullptr; }

    // Sends out and waits for the answer with its id; advise data coming
    // between goes to the callback.
    bool roundTrip(const Message &out, Message *in, QString *why)
    {
        if (!m_socket) {
            *why = QStringLiteral("no conversation");
            return false;
        }
        // write() may only queue the bytes; the flush() in each round below pushes out what is
        // left.
        m_socket->write(dde_wire::encode(out));
        const qint64 deadline = m_clock->now() + dde_conversation::kTimeoutMs;
        for (;;) {
            m_socket->flush();
            if (m_socket->bytesAvailable() == 0 && m_socket->state() == QLocalSocket::ConnectedState)
                m_socket->waitForReadyRead(0);
            if (m_socket->bytesAvailable() > 0)
                m_decoder.feed(m_socket->readAll());
            // One read may bring several frames, such as advise data followed by the answer, so
            // all complete frames are taken before waiting again.
            for (;;) {
                Message m;
                const Decoder::Result r = m_decoder.next(&m);
                if (r == Decoder::Result::Error) {
                    *why = QStringLiteral("the server sent garbage: %1").arg(m_decoder.errorString());
                    close();
                    return false;
                }
                if (r == Decoder::Result::NeedMore)
                    break;
                // Tested before the id, since advise data belongs to no transaction; the server
                // sends it with id 0. Its fields are topic, item, format and data, and the
                // callback gets all but the format.
                if (m.type == Type::AdviseData) {
                    if (m_callback && *m_callback)
                        (*m_callback)(
                            DdeTransaction::AdviseData, text(m.fields.at(0)), text(m.fields.at(1)), m.fields.at(3));
                    continue;
                }
                // An answer with another id is dropped. If transaction 7 timed out and its answer
                // arrives during transaction 8, it is passed over and the wait goes on.
                if (m.id == out.id) {
                    *in = std::move(m);
                    return true;
                }
            }
            // Looked at only after decoding, so an answer sent just before the server hung up
            // still counts.
            if (m_socket->state() != QLocalSocket::ConnectedState) {
                *why = QStringLiteral("the server ended the conversation");
                close();
                return false;
            }
            // A timeout leaves the channel open, unlike garbage or a lost connection; callers tell
            // the cases apart with isOpen().
            const qint64 left = deadline - m_clock->now();
            if (left <= 0) {
                *why = QStringLiteral("no answer within %1 s").arg(dde_conversation::kTimeoutMs / 1000);
                return false;
            }
            m_clock->wait(int(m_socket->socketDescriptor()), int(qMin<qint64>(left, 50)));
        }
    }

private:
    DdeClock *m_clock;
    const DdeClientCallback *m_callback;
    QLocalSocket *m_socket = nullptr;
    Decoder m_decoder;
};

// Numbers a format name as the Windows clipboard does: the standard names by their place in the
// table plus one, so TEXT is 1 and PALETTE is 9. The order of the table must therefore stay as it
// is.
int ddeClipboardFormat(const QString &formatName)
{
    static const char *const standard[]
        = { "TEXT", "BITMAP", "METAFILEPICT", "SYLK", "DIF", "TIFF", "OEMTEXT", "DIB", "PALETTE" };
    for (int i = 0; i < int(sizeof standard / sizeof *standard); ++i) {
        if (same(formatName, QLatin1String(standard[i])))
            return i + 1;
    }
    // Other names get 0xC000, 0xC001 and so on in the order they are first asked for. The numbers
    // hold within this process only and must not be stored or sent to another one.
    static QHash<QString, int> registered;
    const QString key = formatName.toLower();
    auto it = registered.find(key);
    if (it == registered.end())
        it = registered.insert(key, 0xC000 + registered.size());
    return it.value();
}

QString ddeSocketFolder(QString *why) { return privateSocketFolder(QStringLiteral("zq-dde"), why); }

DdeClock *ddeSteadyClock()
{
    // One clock shared by all clients that bring none of their own; it is built on first use.
    static SteadyClock clock;
    return &clock;
}

// ---------------------------------------------------------------- server

struct DdeServer::Conversation
{
    // Null once dropped is set, so dropped must be tested before the socket is used.
    QLocalSocket *socket = nullptr;
    Decoder decoder;
    QString topic; // empty until connected
    QList<QPair<QString, QString>> advise; // item, format
    bool dropped = false;
};

namespace {

// The pointer leads into the service's own list and holds only while that list is unchanged. The
// result is null for System when the service does not declare it.
const DdeTopic *findTopic(const DdeService &service, const QString &topic)
{
    for (const DdeTopic &t : service.topics) {
        if (same(t.name, topic))
            return &t;
    }
    return nullptr;
}

const DdeItem *findItem(const DdeTopic *topic, const QString &item)
{
    // Null in, null out: findFormat(findItem(findTopic(...))) can be chained without tests between
    // the steps.
    if (!topic)
        return nullptr;
    for (const DdeItem &i : topic->items) {
        if (same(i.name, item))
            return &i;
    }
    return nullptr;
}

const DdeFormat *findFormat(const DdeItem *item, const QString &format)
{
    if (!item)
        return nullptr;
    for (const DdeFormat &f : item->formats) {
        if (same(f.name, format))
            return &f;
    }
    return nullptr;
}

// The built-in items: "Topics" on System, the lists on every topic.
bool isBuiltIn(const QString &topic, const QString &item, const QString &format)
{
    // The built-in items exist in TEXT only. "Topics" on any topic but System is not built in and
    // is searched among the service's own items.
    if (!same(format, kText))
        return false;
    if (same(item, QStringLiteral("Topics")))
        return same(topic, kSystem);
    return same(item, QStringLiteral("SysItems")) || same(item, QStringLiteral("TopicItemList"))
        || same(item, QStringLiteral("Formats"));
}

std::optional<QByteArray> builtIn(const DdeService &service, const QString &topic, const QString &item)
{
    // May be null, as System is served even when the service declares no such topic.
    const DdeTopic *t = findTopic(service, topic);
    if (same(item, QStringLiteral("Topics"))) {
        QStringList names;
        // System is left out here and added at the end, so it appears exactly once whether
        // declared or not: A, System, B gives A, B, System.
        for (const DdeTopic &other : service.topics) {
            if (!same(other.name, kSystem))
                names << other.name;
        }
        names << kSystem;
        return tabList(names);
    }
    if (same(item, QStringLiteral("Formats"))) {
        // TEXT always leads the list, because the built-in items are served in it; the formats of
        // the topic's items follow without repeats.
        QStringList names { kText };
        if (t) {
            for (const DdeItem &i : t->items) {
                for (const DdeFormat &f : i.formats) {
                    if (!names.contains(f.name, Qt::CaseInsensitive))
                        names << f.name;
                }
            }
        }
        return tabList(names);
    }
    // SysItems, TopicItemList: the topic's items; on System the built-in ones too.
    QStringList names;
    if (t) {
        // The item with the empty name is the entry for commands, not data, and is not listed.
        for (const DdeItem &i : t->items) {
            if (!i.name.isEmpty())
                names << i.name;
        }
    }
    if (same(topic, kSystem)) {
        for (const char *b : { "Topics", "SysItems", "Formats", "TopicItemList" }) {
            if (!names.contains(QLatin1String(b), Qt::CaseInsensitive))
                names << QLatin1String(b);
        }
    }
    return tabList(names);
}

// Produces the data for both requests and advise links. A built-in item wins over a declared one
// of the same name. Nothing comes back for an unknown name, a format without a request function,
// or data too large for one frame.
std::optional<QByteArray> render(
    const DdeService &service, const QString &topic, const QString &item, const QString &format)
{
    std::optional<QByteArray> data;
    if (isBuiltIn(topic, item, format))
        data = builtIn(service, topic, item);
    else if (const DdeFormat *f = findFormat(findItem(findTopic(service, topic), item), format); f && f->request)
        data = f->request(topic, item);
    if (data && data->size() > kMaxData)
        return std::nullopt;
    return data;
}

bool topicKnown(const DdeService &service, const QString &topic)
{
    return findTopic(service, topic) || same(topic, kSystem);
}

// Builds requests as well as answers: the client side uses it too, with id 0 where transact()
// fills in the real one.
Message reply(Type type, quint32 id, QList<QByteArray> fields = {})
{
    Message m;
    m.type = type;
    m.id = id;
    m.fields = std::move(fields);
    return m;
}

} // namespace

DdeServer::DdeServer(QObject *parent)
    : QObject(parent)
{
}

DdeServer::~DdeServer() { stop(); }

bool DdeServer::isServing() const { return m_server != nullptr; }

// Dropped conversations may still be in the list until their queued removal, so they are not
// counted.
int DdeServer::conversationCount() const
{
    int n = 0;
    for (const auto &c : m_conversations)
        n += c->dropped ? 0 : 1;
    return n;
}

bool DdeServer::start(const DdeService &service)
{
    stop();
    // Frees the records that stop() kept. A callback of this server may therefore call stop(), but
    // not start(), while its conversation is being handled.
    m_retired.clear();
    // The limit applies to the UTF-8 bytes that go into a frame, not to characters.
    if (service.name.isEmpty() || service.name.toUtf8().size() > dde_wire::kMaxName) {
        m_error = QStringLiteral("no valid service name");
        return false;
    }
    const QString folder = ddeSocketFolder(&m_error);
    if (folder.isEmpty())
        return false;
    const QString path = socketPath(folder, service.name);
    m_lockPath = QFile::encodeName(path) + ".lock";
    // The lock comes before the socket path is touched. While another server holds it, start()
    // ends here and that server's socket file stays in place.
    m_lockFd = lockSocketName(m_lockPath, &m_error);
    if (m_lockFd < 0) {
        m_error = QStringLiteral("the service %1 is served already (%2)").arg(service.name, m_error);
        return false;
    }
    // Whatever lies at the socket's name is a leftover of a server that ended.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = QStringLiteral("cannot listen at %1: %2").arg(path, m_server->errorString());
        // Undoes the half-made start, releasing the lock too. m_error is set first because the
        // text comes from the server object that stop() deletes.
        stop();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &DdeServer::acceptPending);
    // Copied after listen() without harm: newConnection comes from the event loop, so no
    // conversation is handled before this function returns.
    m_service = service;
    m_error.clear();
    return true;
}

void DdeServer::stop()
{
    // A callback may stop the server while its conversation is handled: the
    // records stay until the next start or the end of the server.
    for (auto &c : m_conversations) {
        if (!c->dropped) {
            c->dropped = true;
            // Signals are cut before abort(), which would otherwise emit disconnected and lead
            // back into drop().
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
            c->socket = nullptr;
        }
        // Only ownership moves; the record keeps its address, so a readFrom() or handle() further
        // up the stack can still read its dropped flag.
        m_retired.push_back(std::move(c));
    }
    m_conversations.clear();
    if (m_server) {
        // The path is fetched first, as the server object is gone by the time the file is removed.
        const QString path = m_server->fullServerName();
        m_server->close();
        delete m_server;
        m_server = nullptr;
        QFile::remove(path);
    }
    // The lock goes last, after the socket file, so that no other server can take the name while
    // this one is still cleaning up.
    if (m_lockFd >= 0) {
        ::unlink(m_lockPath.constData());
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void DdeServer::acceptPending()
{
    // m_server is tested in each round, because readFrom() below may run a service callback that
    // stops the server.
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *s = m_server->nextPendingConnection();
        // The folder keeps others out; the peer check holds should it not.
        if (!peerIsSameUser(int(s->socketDescriptor()))) {
            s->abort();
            s->deleteLater();
            continue;
        }
        auto c = std::make_unique<Conversation>();
        c->socket = s;
        // The plain pointer stays valid for the handlers while the list grows, since the list
        // holds owning pointers and not the records themselves.
        Conversation *raw = c.get();
        m_conversations.push_back(std::move(c));
        connect(s, &QLocalSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(s, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are read at once.
        if (s->bytesAvailable() > 0)
            readFrom(raw);
    }
}

void DdeServer::drop(Conversation *c)
{
    if (c->dropped)
        return;
    c->dropped = true;
    // Cut before abort(), so that the disconnected signal does not call drop() again.
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    c->socket = nullptr;
    // Removed later: drop may be called from inside readFrom of this one.
    QMetaObject::invokeMethod(
        this,
        [this, c] {
            // Searches by address instead of trusting c: if stop() has moved the record to
            // m_retired in the meantime, nothing is found and nothing is freed.
            for (auto it = m_conversations.begin(); it != m_conversations.end(); ++it) {
                if (it->get() == c) {
                    m_conversations.erase(it);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}

void DdeServer::send(Conversation *c, const QByteArray &frame)
{
    // A callback may have ended the conversation before its answer is sent; the socket is null
    // then and the frame is discarded.
    if (!c->dropped)
        c->socket->write(frame);
}

void DdeServer::readFrom(Conversation *c)
{
    if (c->dropped)
        return;
    c->decoder.feed(c->socket->readAll());
    // One read may hold several messages or only part of one. Whole ones are handled in order, and
    // the rest stays in the decoder for the next readyRead.
    for (;;) {
        Message m;
        const Decoder::Result r = c->decoder.next(&m);
        if (r == Decoder::Result::NeedMore)
            return;
        if (r == Decoder::Result::Error) {
            // After an error the frame borders are lost, so the conversation ends without an
            // answer.
            drop(c);
            return;
        }
        handle(c, m);
        // handle() may have run a callback that stopped the server; the remaining messages are
        // then left alone.
        if (c->dropped)
            return;
    }
}

void DdeServer::handle(Conversation *c, const Message &m)
{
    // Repeats the id of the message, which is how the client's roundTrip() recognises its answer.
    const auto answer = [&](Type type, QList<QByteArray> fields = {}) {
        send(c, dde_wire::encode(reply(type, m.id, std::move(fields))));
    };
    const auto field = [&](int i) { return text(m.fields.at(i)); };

    switch (m.type) {
    case Type::Connect:
        // An empty service name matches whichever service is asked. A Connect on a conversation
        // already connected switches its topic and ends its advise links; a refused one changes
        // nothing.
        if ((m.fields.at(0).isEmpty() || same(field(0), m_service.name)) && topicKnown(m_service, field(1))) {
            c->topic = field(1);
            c->advise.clear();
            answer(Type::Ack);
        } else {
            answer(Type::Nack);
        }
        return;
    // Works without a prior Connect. The answer is a flat list of service and topic in turn, so a
    // service with topics A and B asked for an empty topic returns six fields, System's pair
    // first. No match gives an empty list, not a Nack.
    case Type::WildConnect: {
        QList<QByteArray> pairs;
        if (m.fields.at(0).isEmpty() || same(field(0), m_service.name)) {
            const QString asked = field(1);
            QStringList topics { kSystem };
            for (const DdeTopic &t : m_service.topics) {
                if (!same(t.name, kSystem))
                    topics << t.name;
            }
            for (const QString &t : topics) {
                if (asked.isEmpty() || same(asked, t))
                    pairs << name(m_service.name) << name(t);
            }
        }
        answer(Type::WildReply, pairs);
        return;
    }
    default:
        break;
    }
    // Relies on the order of the Type values: those a client may send come up to AdviseStop, those
    // of a server after it. A new type must be placed accordingly.
    if (c->topic.isEmpty() || m.type > Type::AdviseStop) {
        // Not connected, or a server's message from a client.
        answer(Type::Nack);
        return;
    }
    // Null on a System topic the service does not declare; the find functions accept that and the
    // built-in items still work.
    const DdeTopic *topic = findTopic(m_service, c->topic);
    switch (m.type) {
    case Type::Request:
        if (const auto data = render(m_service, c->topic, field(0), field(1)))
            answer(Type::Data, { *data });
        else
            answer(Type::Nack);
        return;
    case Type::Poke: {
        const DdeFormat *f = findFormat(findItem(topic, field(0)), field(1));
        if (f && f->poke && f->poke(c->topic, field(0), m.fields.at(2))) {
            answer(Type::Ack);
            // Sent after the Ack, so the poking client has its answer before any advise data this
            // change causes, which it also gets if it holds a link to the item.
            postAdvise(c->topic, field(0));
        } else {
            answer(Type::Nack);
        }
        return;
    }
    case Type::Execute: {
        // Commands go to the topic's item with the empty name; a topic without one refuses them.
        const DdeItem *entry = findItem(topic, QString());
        QByteArray command = m.fields.at(0);
        // The client closes a command with a zero byte. The callback gets the text before the
        // first zero.
        const int zero = command.indexOf('\0');
        if (zero >= 0)
            command.truncate(zero);
        answer(entry && entry->execute && entry->execute(c->topic, command) ? Type::Ack : Type::Nack);
        return;
    }
    case Type::AdviseStart:
        if (isBuiltIn(c->topic, field(0), field(1)) || findFormat(findItem(topic, field(0)), field(1))) {
            // Only records the link; no data is sent now, and the first comes with the next
            // postAdvise(). The same link started twice is kept twice and delivers twice.
            c->advise.append({ field(0), field(1) });
            answer(Type::Ack);
        } else {
            answer(Type::Nack);
        }
        return;
    case Type::AdviseStop: {
        bool found = false;
        // Runs backwards, so that removing an entry does not shift those still to be visited. All
        // links of that item and format go, repeated ones included.
        for (int i = int(c->advise.size()) - 1; i >= 0; --i) {
            if (same(c->advise.at(i).first, field(0)) && same(c->advise.at(i).second, field(1))) {
                c->advise.removeAt(i);
                found = true;
            }
        }
        answer(found ? Type::Ack : Type::Nack);
        return;
    }
    default:
        answer(Type::Nack);
        return;
    }
}

// Reaches the declared topics that declare the item. A change of a built-in item has to be posted
// with its topic, such as System and Topics, through the other form.
void DdeServer::postAdvise(const QString &item)
{
    for (const DdeTopic &t : m_service.topics) {
        if (findItem(&t, item))
            postAdvise(t.name, item);
    }
}

void DdeServer::postAdvise(const QString &topic, const QString &item)
{
    for (const auto &c : m_conversations) {
        if (c->dropped || !same(c->topic, topic))
            continue;
        // The data is rendered for each link, so the request function runs once per link and can
        // deliver a different format each time. A link that renders nothing is skipped without
        // notice.
        for (const auto &link : c->advise) {
            if (!same(link.first, item))
                continue;
            if (const auto data = render(m_service, topic, item, link.second))
                send(c.get(),
                    dde_wire::encode(
                        reply(Type::AdviseData, 0, { name(topic), name(item), name(link.second), *data })));
        }
    }
}

// ---------------------------------------------------------------- client

dde_client::dde_client(DdeClientCallback callback, DdeClock *clock)
    : m_callback(std::move(callback))
    , m_clock(clock ? clock : ddeSteadyClock())
{
}

dde_client::~dde_client() { uninitialize(); }

// Fails when there is no usable socket folder. Called again, it keeps the number already given.
bool dde_client::initialize()
{
    // Starts at 1 because instance 0 means not initialized.
    static std::atomic<quint32> next { 1 };
    QString why;
    if (ddeSocketFolder(&why).isEmpty())
        return false;
    if (m_instance == 0)
        m_instance = next++;
    return true;
}

void dde_client::uninitialize() { m_instance = 0; }

QList<QPair<QString, QString>> dde_client::wildConnect(const QString &service, const QString &topic)
{
    QList<QPair<QString, QString>> pairs;
    QString why;
    const QString folder = ddeSocketFolder(&why);
    if (m_instance == 0 || folder.isEmpty())
        return pairs;
    QStringList paths;
    if (!service.isEmpty()) {
        paths << socketPath(folder, service);
    } else {
        // QDir::System is needed for sockets to be listed at all. The lstat() test below then
        // drops the lock files and other plain files that lie in the folder.
        for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
            struct stat st;
            if (::lstat(QFile::encodeName(fi.filePath()).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
                paths << fi.filePath();
        }
    }
    for (const QString &path : paths) {
        // Each server gets a channel of its own, so the fixed id 1 cannot clash. One that does not
        // answer is skipped, but it can hold up the search for the full timeout.
        DdeChannel channel(m_clock, &m_callback);
        if (!channel.open(path, &why))
            continue;
        Message in;
        if (!channel.roundTrip(reply(Type::WildConnect, 1, { name(service), name(topic) }), &in, &why)
            || in.type != Type::WildReply)
            continue;
        // The fields come in pairs; an odd last one is ignored.
        for (int i = 0; i + 1 < in.fields.size(); i += 2)
            pairs.append({ text(in.fields.at(i)), text(in.fields.at(i + 1)) });
    }
    return pairs;
}

struct dde_conversation::Reply
{
    Message message;
};

dde_conversation::dde_conversation(DdeClock *clock)
    : m_client(&dde_conversation::callback, clock)
{
    // The result is not needed here: after a failure the instance stays 0, and connect() reports
    // that.
    m_client.initialize();
}

dde_conversation::~dde_conversation() { disconnect(); }

// A conversation starts no advise links, so its callback has nothing to do with such data.
quintptr dde_conversation::callback(DdeTransaction, const QString &, const QString &, const QByteArray &) { return 0; }

// Records the fixed error title and the particular reason, and returns false so that callers can
// return the call itself.
bool dde_conversation::fail(const QString &detail)
{
    m_error = kDdeError;
    m_detail = detail;
    return false;
}

void dde_conversation::disconnect()
{
    delete m_channel;
    m_channel = nullptr;
    m_topic.clear();
}

bool dde_conversation::connect(const QString &service, const QString &topic)
{
    // The old conversation ends first, even when the new one then fails.
    disconnect();
    QString why;
    const QString folder = ddeSocketFolder(&why);
    if (m_client.instance() == 0 || folder.isEmpty())
        return fail(why.isEmpty() ? QStringLiteral("no client instance") : why);
    if (service.isEmpty() || service.toUtf8().size() > dde_wire::kMaxName || topic.toUtf8().size() > dde_wire::kMaxName)
        return fail(QStringLiteral("no valid service or topic name"));
    // Owned locally until open() succeeds, so the early return frees it.
    auto channel = std::make_unique<DdeChannel>(m_client.clock(), &m_client.callback());
    if (!channel->open(socketPath(folder, service), &why))
        return fail(why);
    m_channel = channel.release();
    Reply r;
    if (!transact(reply(Type::Connect, 0, { name(service), name(topic) }), &r))
        return false;
    if (r.message.type != Type::Ack) {
        disconnect();
        return fail(QStringLiteral("the service %1 has no topic %2").arg(service, topic));
    }
    // Set only after the Ack, so a refused topic is never reported as connected.
    m_topic = topic;
    return true;
}

bool dde_conversation::transact(const Message &m, Reply *reply)
{
    // Also covers a channel that closed itself after an error; disconnect() then clears the topic
    // as well.
    if (!m_channel || !m_channel->isOpen()) {
        disconnect();
        return fail(QStringLiteral("no conversation"));
    }
    Message out = m;
    // A new id for each transaction keeps a late answer to an earlier one from being taken for
    // this one.
    out.id = m_nextId++;
    QString why;
    if (!m_channel->roundTrip(out, &reply->message, &why)) {
        // A lost connection ends the conversation. After a mere timeout it stays, and the caller
        // may try again.
        if (!m_channel->isOpen())
            disconnect();
        return fail(why);
    }
    return true;
}

bool dde_conversation::execute(const QByteArray &command)
{
    // Equality is refused too, since the zero byte added below must still fit: the longest command
    // has kMaxData - 1 bytes.
    if (command.size() >= kMaxData)
        return fail(QStringLiteral("a command of %1 bytes is too long").arg(command.size()));
    Reply r;
    if (!transact(reply(Type::Execute, 0, { command + '\0' }), &r))
        return false;
    return r.message.type == Type::Ack || fail(QStringLiteral("the command was not acknowledged"));
}

std::optional<QByteArray> dde_conversation::requestData(const QString &item, const QString &format)
{
    if (item.toUtf8().size() > dde_wire::kMaxName || format.toUtf8().size() > dde_wire::kMaxName) {
        fail(QStringLiteral("an item or format name over %1 bytes").arg(dde_wire::kMaxName));
        return std::nullopt;
    }
    Reply r;
    if (!transact(reply(Type::Request, 0, { name(item), name(format) }), &r))
        return std::nullopt;
    // A Nack arrives here, for an unknown item or format as well as for data the server found too
    // large.
    if (r.message.type != Type::Data) {
        fail(QStringLiteral("the item %1 has no data in %2").arg(item, format));
        return std::nullopt;
    }
    return r.message.fields.at(0);
}

// Returns the number of bytes copied, or -1 on failure or empty data. Longer data is cut without
// notice: 12 bytes into a buffer of 8 gives 8, with no zero byte added. A size of zero or less
// copies nothing and returns 0.
int dde_conversation::request(const QString &item, char *buffer, int size)
{
    const auto data = requestData(item, kText);
    if (!data)
        return -1;
    if (data->isEmpty()) {
        fail(QStringLiteral("the item %1 gave no bytes").arg(item));
        return -1;
    }
    const int n = qMin(int(data->size()), qMax(size, 0));
    if (n > 0)
        std::memcpy(buffer, data->constData(), size_t(n));
    return n;
}

bool dde_conversation::poke(const QString &item, const QByteArray &data, const QString &format)
{
    if (item.toUtf8().size() > dde_wire::kMaxName || format.toUtf8().size() > dde_wire::kMaxName)
        return fail(QStringLiteral("an item or format name over %1 bytes").arg(dde_wire::kMaxName));
    // No zero byte is added to poked data; the bytes reach the item's poke function as given, so
    // text must bring its own terminator if the item expects one.
    if (data.size() >= kMaxData)
        return fail(QStringLiteral("%1 bytes of data are too many").arg(data.size()));
    Reply r;
    if (!transact(reply(Type::Poke, 0, { name(item), name(format), data }), &r))
        return false;
    return r.message.type == Type::Ack || fail(QStringLiteral("the item %1 refused the data").arg(item));
}

} // namespace zq::platform
