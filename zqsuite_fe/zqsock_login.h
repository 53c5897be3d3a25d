// The frontend's web session on the local zqsock server: over a "ses"
// connection it creates a session, stores user and password in it and checks
// it; the session id then goes into the web address. validate_session()
// re-checks it later as a keep-alive.
#pragma once

#include "shared/server_connection.h"

#include <QObject>

class zqsock_login : public QObject
{
    Q_OBJECT
public:
    enum State {
        IdleState = 0, // lines from the server are ignored
        CreateSentState = 1, // waiting for the session id
        UserSentState = 2,
        PasswordSentState = 3,
        CheckSentState = 4,
    };

    explicit zqsock_login(QObject *parent = nullptr, const ServerConnectionOptions &options = {});

    void startLogin(
        const QString &host, int portBase, const QString &prefix, const QString &user, const QString &password);

    QString sid() const { return m_sid; }
    // The connection's greeting was accepted; the session dialogue on it may
    // still be running or have failed (LocalSession knows whether a session
    // stands).
    bool isLoggedIn() const { return m_connection->isLoggedIn(); }
    State state() const { return m_state; }
    QString version() const { return m_connection->version(); }
    ServerConnection *connection() const { return m_connection; }

signals:
    // The session check's result, with the server version.
    void zqsock_login_state(QString version, bool ok);
    void zqsock_protocol_failed(QString reason);

public slots:
    void validate_session();

protected slots:
    void zqsock_indication(QmrvParamStrParser line);
    // The answer to the greeting (the connection's login signal), not the
    // socket's connect: an accepted greeting starts the session dialogue.
    void zqsock_connected(bool greetingAccepted);
    void report_error(QString reason);

private:
    bool send(const QString &line);
    QString varLine(const QString &key, const QString &value) const;
    QString checkLine() const;

    State m_state = IdleState;
    QString m_sid;
    QString m_user;
    QString m_password;
    ServerConnection *m_connection;
};
