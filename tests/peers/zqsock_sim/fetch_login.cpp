/*
 * Runs several logins in turn over one connection and answers the profile request. A LoginChain
 * declines lines until logout() sets its flag; take() then reads the next one as a greeting. After
 * a good greeting it owns a new handler and passes it the later lines, so chains nest when that
 * handler has its own. A refused greeting leaves the flag set, and the following line is tried as
 * a greeting again. closeAt() runs before an answer is sent, as it may close the connection
 * instead.
 */
#include "fetch_login.h"

namespace zqsim {

bool closeAt(Connection &c, const QString &prefix, const QString &what)
{
    const QStringList knob = c.knobs().text(QStringLiteral("close_at")).split(QLatin1Char(':'));
    if (knob.size() < 2 || knob[0] != prefix || knob[1] != what)
        return false;
    // The count lives in c.state() and moves only on matching lines. With close_at=job:progress:3
    // the first two progress lines get false, the third closes, and a fourth gets false again.
    const QString key = QStringLiteral("close_at_count");
    const int seen = c.state().extra.value(key).toInt() + 1;
    c.state().extra.insert(key, seen);
    if (seen != (knob.size() > 2 ? knob[2].toInt() : 1))
        return false;
    c.note(QStringLiteral("closing at %1:%2").arg(prefix, what));
    c.close();
    return true;
}

bool LoginChain::take(Connection &c, const Line &line)
{
    // Must come before the m_loggedOut test, which stays true after the new login.
    if (m_next) {
        m_next->handle(c, line);
        return true;
    }
    if (!m_loggedOut)
        return false;
    greeting(c, line);
    return true;
}

void LoginChain::logout(Connection &c, const QString &prefix)
{
    if (closeAt(c, prefix, QStringLiteral("logout")))
        return;
    m_loggedOut = true;
    c.send("ok");
}

// The same credential check as the first greeting: knobs user and password.
void LoginChain::greeting(Connection &c, const Line &line)
{
    const QString text = QString::fromUtf8(line.raw);
    QString prefix;
    for (const QString &p : registeredPrefixes()) {
        if (text.startsWith(p)) {
            prefix = p;
            break;
        }
    }
    if (!prefix.isEmpty() && closeAt(c, prefix, QStringLiteral("login")))
        return;
    // Searching starts behind the prefix, and only the first colon separates: "jobadmin:pw" gives
    // prefix "job", user "admin" (5 characters from 3) and password "pw". A further colon belongs
    // to the password.
    const int colon = text.indexOf(QLatin1Char(':'), prefix.size());
    const QString user = text.mid(prefix.size(), colon - prefix.size());
    const QString password = colon < 0 ? QString() : text.mid(colon + 1);
    const QStringList refused = c.knobs().text(QStringLiteral("refuse_login")).split(QLatin1Char(','));
    const bool ok = !prefix.isEmpty() && colon >= 0 && !refused.contains(prefix)
        && user == c.knobs().text(QStringLiteral("user"), QStringLiteral("admin"))
        && password == c.knobs().text(QStringLiteral("password"));
    if (!ok) {
        c.send(makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("login failed") } }));
        return;
    }
    const QString version = c.knobs().text(
        QStringLiteral("version_") + prefix, c.knobs().text(QStringLiteral("version"), QStringLiteral("4.4.42-sim")));
    c.send(makeLine(QStringLiteral("ok"),
        { { QStringLiteral("id"), QStringLiteral("zqsock") }, { QStringLiteral("version"), version },
            { QStringLiteral("user_id"), QStringLiteral("1") } }));
    // The "ok" is already sent, so whatever greeted() sends comes after it.
    m_next = makeHandler(prefix);
    m_next->greeted(c);
}

void answerGetProfile(Connection &c, const Line &line)
{
    if (closeAt(c, QStringLiteral("ses"), QStringLiteral("get_profile")))
        return;
    const Knobs &k = c.knobs();
    const QString reply = k.text(QStringLiteral("profile_reply"), QStringLiteral("ok"));
    if (line.value(QStringLiteral("key")) != QLatin1String("device:interface")) {
        c.send(makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("unknown key") } }));
        return;
    }
    // Only the status word goes out here, without a value attribute.
    if (k.on(QStringLiteral("profile_no_value"))) {
        c.send(reply.toUtf8());
        return;
    }
    c.send(makeLine(
        reply, { { QStringLiteral("value"), k.text(QStringLiteral("profile"), QStringLiteral("capi_b,p,9997")) } }));
}

} // namespace zqsim
