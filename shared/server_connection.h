// Client of the zqsock line protocol: greeting, keep-alive, reconnect, quit,
// and every server line handed on as a signal. Lives on the GUI thread and
// is driven by its event loop.
#pragma once

#include "shared/qmrv_param_str_parser.h"

#include <QAbstractSocket>
#include <QObject>
#include <QStringList>

#include <memory>

class ServerConnectionParams
{
public:
    ServerConnectionParams() = default;
    ServerConnectionParams(const QString &host, int portBase, const QString &user, const QString &password);

    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString host() const { return m_host; }
    int portBase() const { return m_portBase; }

private:
    QString m_user;
    QString m_password;
    QString m_host;
    int m_portBase = 0;
};

struct ServerConnectionOptions
{
    int reconnectDelay = 2000; // ms between a drop and the next attempt
    bool traceTraffic = true; // trace every line written and read
    bool traceAutoReconnect = false;
    // Keep-alive intervals (ms): silence before "vital_check", then the wait
    // for any answer before connecting anew.
    int receiveTimeout = 30000;
    int vitalTimeout = 20000;
};

class ServerConnectionPrivate;

class ServerConnection : public QObject
{
    Q_OBJECT
public:
    // A received line that grows past this without a line feed drops the
    // connection.
    static constexpr int MaxLineLength = 1024 * 1024;

    explicit ServerConnection(QObject *parent = nullptr, const ServerConnectionOptions &options = {});
    ~ServerConnection() override;

    void connectToServer(const ServerConnectionParams &params, const QString &prefix);
    // Sends one line (the caller supplies the line feed). False when it was
    // not sent: no connected socket, or a line that holds CR or LF before its
    // end or characters outside Latin-1.
    bool write(const QString &line);

    void setAutoReconnect(bool on);
    bool autoReconnect() const;
    // Set right before the owner discards a connection on purpose: its
    // disconnection then changes nothing.
    void setClosing();

    QString version() const;
    QString oem() const;
    QString userId() const;
    QStringList apps() const;
    ServerConnectionParams params() const;
    bool isLoggedIn() const;
    // Why the connection dropped or failed last (empty before any drop).
    QString errorString() const;
    QString localAddressText() const;
    int instanceId() const;

    // "ServerConnection::<method> [<instance>,<prefix>]"
    QString logPrefix(const QString &method) const;

signals:
    void connecting();
    // The connection dropped or failed; errorString() says why.
    void error();
    void login(bool success);
    void serverDispatched(QmrvParamStrParser parsed, QString field2, QString field3);
    void serverIndication(QmrvParamStrParser parsed);

private slots:
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError socketError);
    void socketReadyRead();
    void doConnect();
    void receiveTimeout();
    void vitalTimeout();

private:
    bool writeBytes(const QByteArray &bytes, const QString &traceText);
    void writeQuit();
    void handleLine(const QByteArray &raw);
    void connectionLost(const QString &why, bool traceReconnect);

    std::unique_ptr<ServerConnectionPrivate> d;
};
