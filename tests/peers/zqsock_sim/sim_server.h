// Core of the zqsock server simulator: the line-protocol listener with its
// connections, the HTTP listener and the transcript.
#pragma once

#include "sim_handler.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zqsim {

// Splits a socket simulator into two QObject classes: one owns the two listeners, the knobs, the
// shared state and the transcript file, the other wraps a single numbered TCP socket. Each
// connection has its own input bytes, Handler, two output buffers with a timer each and closing
// flags, so none of that is shared between sockets. What connections have in common sits in the
// simulator, which they refer to by pointer.
class Simulator;

class SimConnection : public QObject, public Connection
{
    Q_OBJECT
public:
    SimConnection(Simulator *sim, QTcpSocket *socket, int number);
    ~SimConnection() override;

    int number() const override { return m_number; }
    QString prefix() const override { return m_prefix; }
    QString user() const override { return m_user; }
    void send(const QByteArray &line) override;
    void sendRaw(const QByteArray &bytes) override;
    void close() override;
    void after(int ms, std::function<void()> fn) override;
    const Knobs &knobs() const override;
    SharedState &state() override;
    void note(const QString &text) override;

private:
    void readLines();
    void handleLine(const QByteArray &raw);
    void greeting(const QByteArray &raw);
    void write(const QByteArray &bytes, bool mergeable);
    void flushMerge();
    void writeNextByte();
    void finishClose();

    Simulator *m_sim;
    QTcpSocket *m_socket;
    int m_number;
    QByteArray m_in;
    bool m_greeted = false;
    QString m_prefix;
    QString m_user;
    std::unique_ptr<Handler> m_handler;
    QByteArray m_mergePending;
    QTimer m_mergeTimer;
    QByteArray m_byteQueue;
    QTimer m_byteTimer;
    bool m_closeWhenDrained = false;
    bool m_closed = false;
};

class Simulator : public QObject
{
    Q_OBJECT
public:
    Simulator();

    // Hands out the member itself, so a change made through the reference takes effect in place;
    // the reference is valid only while the simulator exists.
    Knobs &knobs() { return m_knobs; }
    SharedState &state() { return m_state; }
    void setTranscript(const QString &path);
    void record(const QByteArray &text);

    bool listenLine(quint16 port);
    bool listenHttp(quint16 port);
    bool hold(quint16 port);
    // QTcpServer reports 0 here until it listens. After listening on port 0 this is how to learn
    // which port the system picked.
    quint16 linePort() const { return m_line.serverPort(); }
    quint16 httpPort() const { return m_http.serverPort(); }

private:
    void acceptLine();
    void acceptHttp();
    void serveHttp(QTcpSocket *s, const QByteArray &request);

    Knobs m_knobs;
    SharedState m_state;
    QFile m_transcript;
    QTcpServer m_line;
    QTcpServer m_http;
    QList<QTcpServer *> m_held;
    int m_connections = 0;
};

} // namespace zqsim
