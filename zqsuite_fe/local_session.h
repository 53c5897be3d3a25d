// The frontend's local session: its own zqsock server as a child process,
// the session login on it, and the retries that keep the session standing.
// The main window shows what this tells it: ready() with the web address,
// lost() with the reason, serverEnded() when the server is gone.
//
// What happens when the server drops the connection, and every other retry,
// comes from two loops, both started here:
// 1. The connection's own reconnect (ServerConnection, 2 s after a drop, on
//    without limit): a new greeting, and every accepted greeting starts a
//    new session dialogue (zqsock_login), so that a drop ends in ready()
//    again with a new session id.
// 2. The login timer: every 30 s while no session stands it starts the
//    login anew on a new connection, which also covers what the connection
//    does not retry (a refused greeting, a broken or refused dialogue). Once
//    the session stands it checks the session every 60 s instead.
#pragma once

#include "shared/server_connection.h"
#include "zqsuite_fe/server_process.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

class zqsock_login;

struct LocalSessionOptions
{
    ServerProcessOptions server; // the server child's timing
    ServerConnectionOptions connection; // the session connection's timing
    int loginRetryInterval = 30000; // ms between login attempts
    int sessionCheckInterval = 60000; // ms between session checks once logged in
};

class LocalSession : public QObject
{
    Q_OBJECT
public:
    enum LossReason {
        ConnectionLostReason, // the connection dropped or the greeting was refused
        ProtocolFailedReason, // the session dialogue broke off
        SessionRefusedReason, // the session check said the session is not valid
    };
    Q_ENUM(LossReason)

    // webPage: "zqset" or "miniset", the page of the web address.
    LocalSession(
        int portBase, const QString &webPage, const LocalSessionOptions &options = {}, QObject *parent = nullptr);
    ~LocalSession() override;

    // Starts the server child, then the login and its timer. False when the
    // server did not start (serverStartFailed() came first); the login is
    // tried all the same, so that a server that comes up later is found.
    bool start(const QString &language);
    // Signals the server's stop event. True when it was there: serverEnded()
    // or stopTimedOut() follows. False when there is no server to stop.
    bool stop();

    QString errorString() const { return m_server->errorString(); }
    int portBase() const { return m_portBase; }
    QString version() const;
    // The web user interface with the current session id.
    QUrl webAddress() const;
    // The session stands: its dialogue ended with a valid check and nothing
    // was lost since.
    bool hasValidSession() const { return m_sessionValid; }

    zqsock_login *login() const { return m_login; }
    ServerProcess *server() const { return m_server; }
    QTimer *loginTimer() { return &m_loginTimer; }

signals:
    // The session stands; address is the web user interface with its id.
    void ready(const QUrl &address, const QString &version);
    void lost(LocalSession::LossReason reason);
    // The server ended. failure: why, when it failed without being asked to
    // stop (its exit code and last lines); empty when it ended cleanly.
    void serverEnded(const QString &failure);
    // The server did not start; reason says why. Comes before the login starts.
    void serverStartFailed(const QString &reason);
    // The server did not end in time after stop().
    void stopTimedOut();

public slots:
    // The login timer's tick: checks a standing session, else logs in anew.
    void timeout();

private:
    void startLogin();
    void loginState(const QString &version, bool ok);
    void loseSession(LossReason reason);

    int m_portBase;
    QString m_webPage;
    LocalSessionOptions m_options;
    ServerProcess *m_server;
    zqsock_login *m_login;
    QTimer m_loginTimer;
    bool m_sessionValid = false;
};
