/*
 * Sends one control command over its own login and ends with the first outcome. start() arms the
 * login limit and connects; zqsock_connected() writes the command and, for a waiting client, arms
 * okTimer. Then an "ok", the time-out or a connection error, whichever comes first, sets finished,
 * schedules deletion and emits its signal. Clients delete themselves, so they must live on the
 * heap. A count shared by the clients lets finishRunning() wait for the last destructor, and
 * startAfter() queues a command on the destruction of the one before.
 */
#include "zqsuite_backup/zqsock_ctrl.h"

#include "shared/port_plan.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace {

int runningClients = 0;
QStringList unconfirmedCommands;
// Set while finishRunning() waits; becomes null by itself when that local loop goes out of scope,
// so a later destructor does not touch it.
QPointer<QEventLoop> finishLoop;

ServerConnectionOptions backupProgramOptions()
{
    ServerConnectionOptions o;
    o.reconnectDelay = 10000;
    o.traceTraffic = false;
    o.traceAutoReconnect = true;
    return o;
}

} // namespace

zqsock_ctrl::zqsock_ctrl(QObject *parent)
    : QObject(parent)
    , okTimer(new QTimer(this))
    , loginTimer(new QTimer(this))
    , connection(new ServerConnection(this, backupProgramOptions()))
{
    // Counted from construction, not from start(): a client still queued by startAfter() also
    // keeps finishRunning() waiting.
    ++runningClients;
    // One attempt only: a dropped command is reported as failed, not sent again by a reconnect.
    connection->setAutoReconnect(false);
    okTimer->setSingleShot(true);
    loginTimer->setSingleShot(true);
    connect(loginTimer, &QTimer::timeout, this, [this] {
        if (finished)
            return;
        // Set before the signal goes out, so a report arriving while its slots run is ignored.
        finished = true;
        if (waitOk)
            unconfirmedCommands << command + QStringLiteral(": ") + tr("no answer to the login");
        end();
        emit zqsock_protocol_failed(tr("zqsock_error"));
    });
    connect(connection, &ServerConnection::serverIndication, this, &zqsock_ctrl::zqsock_indication);
    connect(connection, &ServerConnection::login, this, &zqsock_ctrl::zqsock_connected);
    connect(connection, &ServerConnection::error, this, &zqsock_ctrl::zqsock_error);
    connect(okTimer, &QTimer::timeout, this, [this] {
        if (finished)
            return;
        finished = true;
        unconfirmedCommands << command + QStringLiteral(": ") + tr("no \"ok\" within %1 ms").arg(okWait);
        // A late "ok" must not move the job a second time: the client ends.
        end();
        emit okTimeout();
    });
}

zqsock_ctrl::~zqsock_ctrl()
{
    if (--runningClients == 0 && finishLoop)
        finishLoop->quit();
}

int zqsock_ctrl::running() { return runningClients; }

QStringList zqsock_ctrl::unconfirmed() { return unconfirmedCommands; }

bool zqsock_ctrl::finishRunning(int maxMs)
{
    if (runningClients == 0)
        return true;
    QEventLoop loop;
    finishLoop = &loop;
    // The limit timer has the loop as its context, so it cannot fire once the loop is gone.
    QTimer::singleShot(maxMs, &loop, &QEventLoop::quit);
    loop.exec();
    return runningClients == 0;
}

void zqsock_ctrl::start(const QString &host, const QString &password, const QString &cmd, bool wait)
{
    retried = false;
    command = cmd;
    waitOk = wait;
    params = ServerConnectionParams(host, zq::ports::BackupPortBase, QStringLiteral("admin"), password);
    // Covers connecting and login together; okTimer starts only after the login. With the defaults
    // a waiting command can thus take up to 60000 + 5000 ms.
    loginTimer->start(loginWait);
    connectNow();
}

void zqsock_ctrl::startAfter(
    zqsock_ctrl *previous, const QString &host, const QString &password, const QString &cmd, bool wait)
{
    if (!previous) {
        start(host, password, cmd, wait);
        return;
    }
    // With this as context, the queued start is dropped if this client is deleted first.
    connect(
        previous, &QObject::destroyed, this, [this, host, password, cmd, wait] { start(host, password, cmd, wait); });
}

void zqsock_ctrl::connectNow()
{
    if (connection)
        connection->connectToServer(params, QStringLiteral("ctl"));
}

void zqsock_ctrl::retryWithoutPassword(const QString &reason)
{
    // One retry per start(), which alone resets the flag; a second call reports the reason instead
    // of connecting again.
    if (retried) {
        emit zqsock_protocol_failed(reason);
        return;
    }
    retried = true;
    params = ServerConnectionParams(params.host(), params.portBase(), params.user(), QString());
    connectNow();
}

void zqsock_ctrl::zqsock_connected(bool success)
{
    if (finished || !connection)
        return;
    loginTimer->stop();
    if (!success) {
        // A refused login ends here: the job goes on at once instead of
        // waiting for the server to drop the connection.
        finished = true;
        if (waitOk)
            unconfirmedCommands << command + QStringLiteral(": ") + tr("login refused");
        const QString version = connection->version();
        end();
        // A slot of the first signal may delete this client, so the second is sent only if it
        // still exists.
        QPointer<zqsock_ctrl> self(this);
        emit zqsock_login_state(version, 0);
        if (self)
            emit zqsock_protocol_failed(tr("zqsock_error"));
        return;
    }
    connection->write(command + QLatin1Char('\n'));
    const QString version = connection->version();
    if (waitOk) {
        okTimer->start(okWait);
    } else {
        // The server may close at once (a reboot): that is no failure.
        connection->setClosing();
        // A client that does not wait is finished once the command is written: a drop from here on
        // is ignored, and the connection is held for okWait ms before deletion.
        finished = true;
        QTimer::singleShot(okWait, this, &QObject::deleteLater);
        return;
    }
    emit zqsock_login_state(version, 1);
}

void zqsock_ctrl::zqsock_indication(QmrvParamStrParser parser)
{
    if (finished || parser.command() != QLatin1String("ok"))
        return;
    finished = true;
    okTimer->stop();
    end();
    emit okReceived();
}

void zqsock_ctrl::zqsock_error()
{
    // One drop may be reported twice by the connection; the job hears once.
    if (finished)
        return;
    finished = true;
    okTimer->stop();
    loginTimer->stop();
    if (waitOk)
        unconfirmedCommands << command + QStringLiteral(": ") + tr("connection failed or dropped");
    end();
    emit zqsock_protocol_failed(tr("zqsock_error"));
}

void zqsock_ctrl::end()
{
    // Its connection goes with it and says "quit" when logged in.
    deleteLater();
}
