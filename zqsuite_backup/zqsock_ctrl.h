// One-shot client for a control command of the backup jobs ("close_files",
// "restart", "reboot"): logs in with the control prefix, sends the command,
// optionally waits for the server's "ok", and ends itself.
#pragma once

#include "shared/qmrv_param_str_parser.h"
#include "shared/server_connection.h"

#include <QObject>
#include <QPointer>

class QTimer;

class zqsock_ctrl : public QObject
{
    Q_OBJECT
public:
    // How long a waiting command waits for "ok", and how long a command
    // that does not wait keeps its connection.
    static constexpr int DefaultOkWait = 5000;

    explicit zqsock_ctrl(QObject *parent = nullptr);
    ~zqsock_ctrl() override;

    // Connects to the control port of the backup program's port plan.
    void start(const QString &host, const QString &password, const QString &command, bool waitOk);
    // The same, once previous has ended (answered, timed out or failed): a
    // command never overtakes the one the server is still dealing with.
    void startAfter(
        zqsock_ctrl *previous, const QString &host, const QString &password, const QString &command, bool waitOk);
    // A second login without the password; kept in the interface, no job calls it.
    void retryWithoutPassword(const QString &reason);
    void setOkWait(int ms) { okWait = ms; }
    // A server that accepts but never answers the greeting fails the
    // command after this long (default 60 s).
    void setLoginWait(int ms) { loginWait = ms; }

    // Waiting commands of this run that the server did not confirm with
    // "ok" ("restart: <reason>"), in the order they ended.
    static QStringList unconfirmed();
    // Clients that have not ended yet.
    static int running();
    // Runs an event loop until every client has ended, at most maxMs: a job
    // that ends with the program still gets its command to the server.
    // False when some client was still running at the limit.
    static bool finishRunning(int maxMs);

signals:
    void okReceived();
    void okTimeout();
    void zqsock_login_state(QString version, int success);
    void zqsock_protocol_failed(QString reason);

public slots:
    void zqsock_connected(bool success);
    void zqsock_error();
    void zqsock_indication(QmrvParamStrParser parser);

private:
    void connectNow();
    void end();

    QString command;
    QTimer *okTimer = nullptr;
    QTimer *loginTimer = nullptr;
    int loginWait = 60000;
    bool retried = false;
    bool waitOk = true;
    // Once reported (ok, time-out, failure), the client is done: a second
    // report for the same command would make a job act twice.
    bool finished = false;
    int okWait = DefaultOkWait;
    ServerConnectionParams params;
    QPointer<ServerConnection> connection;
};
