// DDE between programs of one user: a service/topic/item layer over local
// sockets, in place of the Windows DDE manager.
//
// A server serves one service from a static table of topics, items and
// clipboard formats with request, poke and execute callbacks; a built-in
// table adds the System topic's "Topics", "SysItems", "Formats" and
// "TopicItemList". Each service listens on its own socket in a folder of
// this user's (mode 0700), named from the service name without case, and
// each side checks that the other runs under our user id. One socket
// connection is one conversation. The wire format is in dde_wire.h.
//
// The client side is synchronous, as DDE client transactions are: each
// call waits up to 10 s for its answer, letting the Qt event loop run, on
// a clock that tests replace.
#pragma once

#include "platform/dde_wire.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace zq::platform {

class DdeChannel;

// Renders an item's data in a format; nothing when there is none.
using DdeRequestFn = std::function<std::optional<QByteArray>(const QString &topic, const QString &item)>;
// Accepts data poked to an item; false refuses it.
using DdePokeFn = std::function<bool(const QString &topic, const QString &item, const QByteArray &data)>;
// Carries out a command sent to a topic; true acknowledges it.
using DdeExecuteFn = std::function<bool(const QString &topic, const QByteArray &command)>;

struct DdeFormat
{
    QString name; // "TEXT", "BITMAP", ... or a format of one's own
    DdePokeFn poke;
    DdeRequestFn request;
};

struct DdeItem
{
    QString name; // empty: the topic's execute entry
    DdeExecuteFn execute;
    std::vector<DdeFormat> formats;
};

struct DdeTopic
{
    QString name;
    std::vector<DdeItem> items;
};

struct DdeService
{
    QString name;
    std::vector<DdeTopic> topics;
};

// The clipboard format number of a format name: the standard ones ("TEXT" 1
// up to "PALETTE" 9), any other registered once from 0xC000 on.
int ddeClipboardFormat(const QString &name);

// The folder of the services' sockets ("zq-dde", mode 0700); empty with *why
// when it cannot be had.
QString ddeSocketFolder(QString *why);

// Monotonic time and the wait of client transactions.
class DdeClock
{
public:
    virtual ~DdeClock() = default;
    virtual qint64 now() const = 0;
    // Blocks until fd is readable or ms have passed, letting Qt events run.
    virtual void wait(int fd, int ms) = 0;
};

// The real clock.
DdeClock *ddeSteadyClock();

// Serves one service while started.
class DdeServer : public QObject
{
    Q_OBJECT
public:
    explicit DdeServer(QObject *parent = nullptr);
    ~DdeServer() override;

    // Listens for the service of the table. False when its name is served
    // already or no socket can be made; errorString() says why.
    bool start(const DdeService &service);
    void stop();
    bool isServing() const;
    QString errorString() const { return m_error; }

    // Sends the item's data to every conversation advised on it, on every
    // topic that has an item of that name (compared without case).
    void postAdvise(const QString &item);

    // Conversations open now.
    int conversationCount() const;

private:
    struct Conversation;
    void acceptPending();
    void readFrom(Conversation *c);
    void drop(Conversation *c);
    void send(Conversation *c, const QByteArray &frame);
    void postAdvise(const QString &topic, const QString &item);
    void handle(Conversation *c, const dde_wire::Message &m);

    DdeService m_service;
    QLocalServer *m_server = nullptr;
    QByteArray m_lockPath;
    int m_lockFd = -1;
    std::vector<std::unique_ptr<Conversation>> m_conversations;
    std::vector<std::unique_ptr<Conversation>> m_retired;
    QString m_error;
};

// Transaction types the client's callback is handed.
enum class DdeTransaction { AdviseData };

// The client's callback: data a server sends unasked (advise data).
using DdeClientCallback
    = std::function<quintptr(DdeTransaction type, const QString &topic, const QString &item, const QByteArray &data)>;

// The client instance: its callback and instance id (0 until initialised).
class dde_client
{
public:
    explicit dde_client(DdeClientCallback callback, DdeClock *clock = nullptr);
    ~dde_client();
    dde_client(const dde_client &) = delete;
    dde_client &operator=(const dde_client &) = delete;

    // Gives the instance its id; false when the socket folder cannot be had.
    bool initialize();
    void uninitialize();
    quint32 instance() const { return m_instance; }
    DdeClock *clock() const { return m_clock; }
    const DdeClientCallback &callback() const { return m_callback; }

    // (service, topic) pairs that answer: of the service, or of every service
    // when service is empty; every topic, or only topic when it is given.
    QList<QPair<QString, QString>> wildConnect(const QString &service, const QString &topic);

private:
    DdeClientCallback m_callback;
    DdeClock *m_clock;
    quint32 m_instance = 0;
};

// One conversation with a service's topic.
class dde_conversation
{
public:
    static constexpr int kTimeoutMs = 10000;

    explicit dde_conversation(DdeClock *clock = nullptr);
    ~dde_conversation();
    dde_conversation(const dde_conversation &) = delete;
    dde_conversation &operator=(const dde_conversation &) = delete;

    // The client's callback: takes nothing (0) for every transaction.
    static quintptr callback(DdeTransaction type, const QString &topic, const QString &item, const QByteArray &data);

    // Disconnects, then connects; false (no conversation) when nobody serves
    // the service and topic.
    bool connect(const QString &service, const QString &topic);
    void disconnect();
    bool isConnected() const { return m_channel != nullptr; }

    // Sends the command with its terminating zero; false ("DDE Error") when
    // it is not acknowledged within 10 s.
    bool execute(const QByteArray &command);
    // Requests the item in TEXT; copies at most size bytes to buffer and
    // returns their count, or -1 ("DDE Error") without an answer or bytes.
    int request(const QString &item, char *buffer, int size);
    // The item's data in a format; nothing on "DDE Error".
    std::optional<QByteArray> requestData(const QString &item, const QString &format = QStringLiteral("TEXT"));
    // Pokes data to the item; false ("DDE Error") when it is refused.
    bool poke(const QString &item, const QByteArray &data, const QString &format = QStringLiteral("TEXT"));

    // "DDE Error" after a failed call; detail() says what happened.
    QString errorString() const { return m_error; }
    QString detail() const { return m_detail; }

private:
    struct Reply;
    bool transact(const dde_wire::Message &m, Reply *reply);
    bool fail(const QString &detail);

    dde_client m_client;
    QString m_topic;
    DdeChannel *m_channel = nullptr;
    quint32 m_nextId = 1;
    QString m_error;
    QString m_detail;
};

} // namespace zq::platform
