// "job" connections of the fetch tool: "create" takes the job list and gives
// a job number, "progress" reports the job's state and its progress texts.
//
// Knobs: job_nr (default 17), create_reply (status word), states=<s>,<s>,...
// (one per progress request, the last repeated; default 5),
// text_lists=<a>,<b>/<a>,<b>,<c>/... (the text_list of each progress reply,
// entries joined by tabs, the last repeated), no_state.
// Shared state: extra["fetch_kind"] = bill, trace, log or erase, taken from
// the work job, for the "bil" handler.
#include "fetch_login.h"

#include <QRegularExpression>

namespace {

using zqsim::Connection;
using zqsim::Line;
using zqsim::makeLine;

QString kindOf(const QString &workJob)
{
    if (workJob.startsWith(QLatin1String("job_gen ")))
        return QStringLiteral("erase");
    if (workJob.startsWith(QLatin1String("job_bill 0 local "))) {
        const QStringList parts = workJob.split(QLatin1Char(' '));
        const QString what = parts.value(4);
        if (what == QLatin1String("trace") || what == QLatin1String("log"))
            return what;
        return QStringLiteral("bill");
    }
    return QString();
}

class JobHandler : public zqsim::Handler
{
public:
    void handle(Connection &c, const Line &line) override
    {
        if (m_chain.take(c, line))
            return;
        if (line.command == QLatin1String("create"))
            create(c, line);
        else if (line.command == QLatin1String("progress"))
            progress(c, line);
        else if (line.command == QLatin1String("logout"))
            m_chain.logout(c, QStringLiteral("job"));
        else
            c.send(
                makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("unknown command") } }));
    }

private:
    // The jobs must be job1..jobN with num="N"; the work job names the kind.
    void create(Connection &c, const Line &line)
    {
        if (zqsim::closeAt(c, QStringLiteral("job"), QStringLiteral("create")))
            return;
        const int num = line.value(QStringLiteral("num")).toInt();
        int jobs = 0;
        QString kind;
        for (const auto &a : line.attrs) {
            if (a.first == QLatin1String("num"))
                continue;
            if (a.first != QStringLiteral("job%1").arg(++jobs)) {
                jobs = -1;
                break;
            }
            if (kind.isEmpty())
                kind = kindOf(a.second);
        }
        if (line.malformed || num <= 0 || jobs != num || kind.isEmpty()) {
            c.send(makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("bad job list") } }));
            return;
        }
        c.state().extra.insert(QStringLiteral("fetch_kind"), kind);
        c.note(QStringLiteral("jobs %1 kind %2").arg(jobs).arg(kind));
        m_created = true;
        const QString reply = c.knobs().text(QStringLiteral("create_reply"), QStringLiteral("ok"));
        c.send(makeLine(
            reply, { { QStringLiteral("nr"), c.knobs().text(QStringLiteral("job_nr"), QStringLiteral("17")) } }));
    }

    void progress(Connection &c, const Line &line)
    {
        if (zqsim::closeAt(c, QStringLiteral("job"), QStringLiteral("progress")))
            return;
        if (!m_created
            || line.value(QStringLiteral("nr")) != c.knobs().text(QStringLiteral("job_nr"), QStringLiteral("17"))) {
            c.send(makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("unknown job") } }));
            return;
        }
        const QStringList states
            = c.knobs().text(QStringLiteral("states"), QStringLiteral("5")).split(QLatin1Char(','));
        const QStringList lists = c.knobs().text(QStringLiteral("text_lists")).split(QLatin1Char('/'));
        const int k = m_polls++;
        QList<QPair<QString, QString>> attrs;
        if (!c.knobs().on(QStringLiteral("no_state")))
            attrs.append({ QStringLiteral("state"), states.value(qMin(k, states.size() - 1)) });
        QString texts = lists.value(qMin(k, lists.size() - 1));
        texts.replace(QLatin1Char(','), QLatin1Char('\t'));
        attrs.append({ QStringLiteral("text_list"), texts });
        c.send(makeLine(QStringLiteral("ok"), attrs));
    }

    zqsim::LoginChain m_chain;
    bool m_created = false;
    int m_polls = 0;
};

} // namespace

ZQSIM_REGISTER_HANDLER("job", JobHandler);
