/*
 * Runs the server child and the session client on one port base and condenses their signals into
 * ready, lost and those about the server's end. m_sessionValid is the state the parts share:
 * startLogin and loseSession clear it, loginState sets it from each result, and the timer's tick
 * reads it to choose between a check and a new login. The constructor only connects signals;
 * nothing runs before start().
 */
#include "zqsuite_fe/local_session.h"

#include "platform/protected_secret.h"
#include "shared/port_plan.h"
#include "zqsuite_fe/zqsock_login.h"

#include <QDebug>
#include <QSettings>
#include <QUrlQuery>

LocalSession::LocalSession(int portBase, const QString &webPage, const LocalSessionOptions &options, QObject *parent)
    : QObject(parent)
    , m_portBase(portBase)
    , m_webPage(webPage)
    , m_options(options)
    , m_server(new ServerProcess(this, options.server))
    , m_login(new zqsock_login(this, options.connection))
{
    connect(&m_loginTimer, &QTimer::timeout, this, &LocalSession::timeout);
    connect(m_login, &zqsock_login::zqsock_login_state, this, &LocalSession::loginState);
    connect(m_login, &zqsock_login::zqsock_protocol_failed, this, [this] { loseSession(ProtocolFailedReason); });
    // A refused greeting is no drop, but it leaves no session either.
    connect(m_login->connection(), &ServerConnection::error, this, [this] { loseSession(ConnectionLostReason); });
    connect(m_login->connection(), &ServerConnection::login, this, [this](bool ok) {
        if (!ok)
            loseSession(ConnectionLostReason);
    });
    connect(m_server, &ServerProcess::finished, this, [this] {
        // The reason is passed on only for a failure nobody asked for: a server that exits with an
        // error after stop() still gives an empty string.
        emit serverEnded(
            !m_server->stopRequested() && m_server->endedWithFailure() ? m_server->endReason() : QString());
    });
    connect(m_server, &ServerProcess::stopTimedOut, this, &LocalSession::stopTimedOut);
}

LocalSession::~LocalSession() = default;

bool LocalSession::start(const QString &language)
{
    // The timer runs before the server is tried, so a failed start leaves the retries going.
    m_loginTimer.setInterval(m_options.loginRetryInterval);
    m_loginTimer.start();
    const bool started = m_server->start(m_portBase, language);
    if (!started)
        emit serverStartFailed(m_server->errorString());
    startLogin();
    return started;
}

bool LocalSession::stop() { return m_server->stop(); }

QString LocalSession::version() const { return m_login->version(); }

void LocalSession::startLogin()
{
    QSettings settings;
    const QString user = settings.value(QStringLiteral("session/user"), QStringLiteral("admin")).toString();
    const QString password = zq::platform::readSecretSetting(settings, QStringLiteral("session/password"));
    // Cleared before the dialogue begins, so that a tick in the middle of it does not take the old
    // session for a standing one.
    m_sessionValid = false;
    m_login->startLogin(QStringLiteral("127.0.0.1"), m_portBase, QStringLiteral("ses"), user, password);
}

void LocalSession::timeout()
{
    // Only a standing session is kept alive by checks; a connection that is
    // up without one (a refused or stuck dialogue) logs in anew.
    if (m_login->isLoggedIn() && m_sessionValid) {
        // loginState leaves the timer alone, so after the first login the first check still comes
        // on the retry interval, within 30 s by default, and the next ones 60 s apart.
        m_loginTimer.setInterval(m_options.sessionCheckInterval);
        m_login->validate_session();
    } else {
        startLogin();
        m_loginTimer.setInterval(m_options.loginRetryInterval);
    }
}

QUrl LocalSession::webAddress() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(zq::ports::httpPort(m_portBase));
    url.setPath(QLatin1Char('/') + m_webPage);
    QUrlQuery query;
    // Encoded by hand because QUrlQuery leaves a plus as it is, which many servers read as a
    // space: an id "a+b" goes out as "a%2Bb".
    query.addQueryItem(QStringLiteral("ZQSID"), QString::fromLatin1(QUrl::toPercentEncoding(m_login->sid())));
    url.setQuery(query);
    return url;
}

void LocalSession::loginState(const QString &version, bool ok)
{
    m_sessionValid = ok;
    if (!ok) {
        emit lost(SessionRefusedReason);
        return;
    }
    // The session id opens the web user interface: it stays out of the trace.
    qDebug() << "URL"
             << QStringLiteral("http://127.0.0.1:%1/%2?ZQSID=***").arg(zq::ports::httpPort(m_portBase)).arg(m_webPage);
    emit ready(webAddress(), version);
}

void LocalSession::loseSession(LossReason reason)
{
    // Cleared before lost() goes out, so that a slot asking hasValidSession() gets the new answer.
    m_sessionValid = false;
    // Tried again on the next tick of the login timer.
    m_loginTimer.setInterval(m_options.loginRetryInterval);
    emit lost(reason);
}
