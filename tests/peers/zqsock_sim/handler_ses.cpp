// "ses" connections: the frontend's web session (create, set_var, check).
//
// Knobs: mute_create, refuse_create, no_sid, refuse_set_user, refuse_set_password,
// invalid_check.
#include "fetch_login.h"

namespace {

using zqsim::Connection;
using zqsim::Line;
using zqsim::makeLine;

QByteArray errorLine(const QString &reason)
{
    return makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), reason } });
}

// Keeps its sessions in the state that the web pages read too: create() adds one, setVar() fills
// it and check() marks it as checked, which the "zqset" and "miniset" pages require. The client
// must call them in that order, passing the sid from create().
class SesHandler : public zqsim::Handler
{
public:
    void handle(Connection &c, const Line &line) override
    {
        // The chain goes first: after a logout the line is a greeting or belongs to the next
        // handler, even if its command is also in the table below.
        if (m_chain.take(c, line))
            return;
        using Command = void (SesHandler::*)(Connection &, const Line &);
        // One row per command; add new commands here.
        static const QHash<QString, Command> commands = {
            { QStringLiteral("create"), &SesHandler::create },
            { QStringLiteral("set_var"), &SesHandler::setVar },
            { QStringLiteral("check"), &SesHandler::check },
            { QStringLiteral("get_profile"), &SesHandler::getProfile },
            { QStringLiteral("logout"), &SesHandler::logout },
        };
        const auto it = commands.constFind(line.command);
        if (it == commands.constEnd()) {
            c.send(errorLine(QStringLiteral("unknown command")));
            return;
        }
        (this->*it.value())(c, line);
    }

private:
    // The fetch tool's session: the interface profile, then a logout and
    // its next login on the same connection.
    void getProfile(Connection &c, const Line &line) { zqsim::answerGetProfile(c, line); }
    void logout(Connection &c, const Line &) { m_chain.logout(c, QStringLiteral("ses")); }
    zqsim::LoginChain m_chain;

    void create(Connection &c, const Line &)
    {
        if (c.knobs().on(QStringLiteral("mute_create")))
            return; // a dialogue that never goes on
        if (c.knobs().on(QStringLiteral("refuse_create"))) {
            c.send(errorLine(QStringLiteral("cannot create session")));
            return;
        }
        auto &st = c.state();
        // The running number is padded to at least four digits and followed by the connection's
        // number: session 7 on connection 3 becomes "S0007X3".
        const QString sid = QStringLiteral("S%1X%2").arg(st.nextSessionId++, 4, 10, QLatin1Char('0')).arg(c.number());
        // Stored before no_sid is looked at, so in that case the session exists but the client is
        // not told its id.
        st.sessions.insert(sid, {});
        if (c.knobs().on(QStringLiteral("no_sid"))) {
            c.send("ok");
            return;
        }
        c.send(makeLine(QStringLiteral("ok"), { { QStringLiteral("sid"), sid } }));
    }

    void setVar(Connection &c, const Line &line)
    {
        const QString key = line.value(QStringLiteral("key"));
        auto &sessions = c.state().sessions;
        const auto it = sessions.find(line.value(QStringLiteral("sid")));
        if (it == sessions.end()) {
            c.send(errorLine(QStringLiteral("unknown session")));
            return;
        }
        // Only these two keys can be refused; other keys are stored as they come. An unknown sid
        // has been answered before this, whatever the knobs say.
        if ((key == QLatin1String("user") && c.knobs().on(QStringLiteral("refuse_set_user")))
            || (key == QLatin1String("password") && c.knobs().on(QStringLiteral("refuse_set_password")))) {
            c.send(errorLine(QStringLiteral("cannot set variable")));
            return;
        }
        // Setting a key again replaces its earlier value.
        it->vars.insert(key, line.value(QStringLiteral("value")));
        c.send("ok");
    }

    // Valid when the session holds the configured credentials.
    void check(Connection &c, const Line &line)
    {
        auto &sessions = c.state().sessions;
        const auto it = sessions.find(line.value(QStringLiteral("sid")));
        // The end() test must stay first, because the later terms dereference the iterator. The
        // contains() term matters when the password knob is empty: a password that was never set
        // reads as an empty string and would otherwise compare equal.
        const bool valid = it != sessions.end() && !c.knobs().on(QStringLiteral("invalid_check"))
            && it->vars.value(QStringLiteral("user")) == c.knobs().text(QStringLiteral("user"), QStringLiteral("admin"))
            && it->vars.value(QStringLiteral("password")) == c.knobs().text(QStringLiteral("password"))
            && it->vars.contains(QStringLiteral("password"));
        if (valid)
            it->checked = true;
        // The status word is "ok" in both cases, and an unknown sid gives state "invalid", not an
        // error line as in setVar().
        c.send(makeLine(QStringLiteral("ok"),
            { { QStringLiteral("state"), valid ? QStringLiteral("valid") : QStringLiteral("invalid") } }));
    }
};

} // namespace

// The prefix is also written out in logout() and in answerGetProfile(), where closeAt() compares
// it with the knob; change them together.
ZQSIM_REGISTER_HANDLER("ses", SesHandler);
