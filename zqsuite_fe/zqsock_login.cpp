/*
 * Runs the session dialogue one request at a time: m_state names the request last sent, and the
 * next reply decides what follows. The order is create, user, password, check, and a valid check
 * ends in IdleState. The state moves on only after the next line was sent; results leave through
 * the two signals.
 */
#include "zqsuite_fe/zqsock_login.h"

zqsock_login::zqsock_login(QObject *parent, const ServerConnectionOptions &options)
    : QObject(parent)
    , m_connection(new ServerConnection(this, options))
{
    connect(m_connection, &ServerConnection::serverIndication, this, &zqsock_login::zqsock_indication);
    connect(m_connection, &ServerConnection::login, this, &zqsock_login::zqsock_connected);
}

void zqsock_login::startLogin(
    const QString &host, int portBase, const QString &prefix, const QString &user, const QString &password)
{
    // Both are kept because they are sent only after later replies, and again for the new session
    // after a reconnect.
    m_user = user;
    m_password = password;
    m_connection->connectToServer(ServerConnectionParams(host, portBase, user, password), prefix);
}

bool zqsock_login::send(const QString &line) { return m_connection->write(line + QLatin1Char('\n')); }

QString zqsock_login::varLine(const QString &key, const QString &value) const
{
    // The three values are filled in by one arg() call, so a password containing "%2" stays as
    // typed; chained calls would replace it. The key is not escaped, so pass only plain fixed
    // names.
    return QStringLiteral("set_var sid=\"%1\" key=\"%2\" value=\"%3\"")
        .arg(QmrvParamStrParser::escape(m_sid), key, QmrvParamStrParser::escape(value));
}

QString zqsock_login::checkLine() const
{
    return QStringLiteral("check sid=\"%1\"").arg(QmrvParamStrParser::escape(m_sid));
}

void zqsock_login::zqsock_connected(bool greetingAccepted)
{
    if (!greetingAccepted)
        return;
    // Every accepted greeting, also after a reconnect, starts a new session.
    if (send(QStringLiteral("create")))
        m_state = CreateSentState;
}

void zqsock_login::zqsock_indication(QmrvParamStrParser line)
{
    const bool ok = line.command() == QLatin1String("ok");
    switch (m_state) {
    case CreateSentState:
        if (!ok) {
            report_error(QStringLiteral("error creating session"));
            return;
        }
        // The id must be stored before varLine() runs, as it puts m_sid into the line.
        m_sid = line.value(QStringLiteral("sid"));
        if (!send(varLine(QStringLiteral("user"), m_user))) {
            report_error(QStringLiteral("error setting user"));
            return;
        }
        m_state = UserSentState;
        break;
    case UserSentState:
        // A password the line cannot carry (outside Latin-1) is refused by
        // the connection rather than sent mangled.
        if (!ok || !send(varLine(QStringLiteral("password"), m_password))) {
            report_error(QStringLiteral("error setting user"));
            return;
        }
        m_state = PasswordSentState;
        break;
    case PasswordSentState:
        if (!ok || !send(checkLine())) {
            report_error(QStringLiteral("error setting user"));
            return;
        }
        m_state = CheckSentState;
        break;
    case CheckSentState:
        // Both are needed: a reply can be "ok" and still carry a state other than "valid".
        if (ok && line.value(QStringLiteral("state")) == QLatin1String("valid")) {
            m_state = IdleState;
            emit zqsock_login_state(m_connection->version(), true);
        } else {
            emit zqsock_login_state(m_connection->version(), false);
        }
        break;
    default:
        break;
    }
}

void zqsock_login::validate_session()
{
    // The reply arrives in IdleState and is ignored, so no signal follows. Call this only once the
    // dialogue has ended: in the middle of it, IdleState would drop the awaited reply and the
    // remaining steps would not be sent.
    send(checkLine());
    m_state = IdleState;
}

void zqsock_login::report_error(QString reason) { emit zqsock_protocol_failed(reason); }
