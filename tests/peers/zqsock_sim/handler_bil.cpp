// "bil" connections of the fetch tool: every "next" gives one record reply
// until none is left, then "end".
//
// Records: trace and error-log runs get binary attributes
// data|<byte count>|<bytes>| (LF, CR, 0x03 and NUL escaped as 0x03 0x01..04);
// call-data runs get text attributes. Knobs: records_file (binary runs: raw
// event records; call-data runs: one record per line, tab-separated
// id date time number line user s0 duration costs in project, "~" for an
// absent field), per_reply (event records per reply, default 1),
// end_reply (default "end"), long_record (the first reply is longer than the
// client's line buffer), ahead (each reply is sent together with the
// answer to the following "next").
#include "fetch_login.h"

#include <QFile>

namespace {

using zqsim::Connection;
using zqsim::Line;
using zqsim::makeLine;

constexpr int EventSize = 20;

// Our own writer of the binary form: the count is of unescaped bytes.
QByteArray binaryAttribute(const QByteArray &name, const QByteArray &data)
{
    QByteArray out = name + '|' + QByteArray::number(data.size()) + '|';
    for (const char ch : data) {
        switch (ch) {
        case '\n':
            out += "\x03\x01";
            break;
        case '\r':
            out += "\x03\x02";
            break;
        case '\x03':
            out += "\x03\x03";
            break;
        case '\0':
            out += QByteArray("\x03\x04", 2);
            break;
        default:
            out += ch;
        }
    }
    return out + '|';
}

// Five event records that hold every byte needing an escape.
QByteArray defaultEvents()
{
    static const char pattern[] = { 0, 3, '\n', '\r', 0x41, char(0xff), 0x7f };
    QByteArray out;
    for (int i = 0; i < 5 * EventSize; ++i)
        out += pattern[(i * 3 + i / EventSize) % int(sizeof pattern)];
    return out;
}

const char *const CallFields[]
    = { "id", "date", "time", "number", "line", "user", "s0", "duration", "costs", "in", "project" };

class BilHandler : public zqsim::Handler
{
public:
    void greeted(Connection &c) override
    {
        const QString kind = c.state().extra.value(QStringLiteral("fetch_kind")).toString();
        QByteArray source;
        const QString path = c.knobs().text(QStringLiteral("records_file"));
        if (!path.isEmpty()) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                source = f.readAll();
        }
        if (kind == QLatin1String("erase"))
            return;
        if (kind == QLatin1String("bill")) {
            if (path.isEmpty())
                source = "1\t01.02.2026\t10:11:12\t030123\t1\t21\t0\t00:01:02\t0,12\t0\tP1\n"
                         "2\t01.02.2026\t11:00:00\t0171999\t2\t22\t1\t00:00:30\t~\t1\t~\n";
            for (const QByteArray &l : source.split('\n'))
                if (!l.isEmpty())
                    m_replies.append(callReply(l));
            return;
        }
        if (path.isEmpty())
            source = defaultEvents();
        const int chunk = EventSize * qMax(1, int(c.knobs().number(QStringLiteral("per_reply"), 1)));
        for (int at = 0; at < source.size(); at += chunk)
            m_replies.append("ok " + binaryAttribute("data", source.mid(at, chunk)));
        if (c.knobs().on(QStringLiteral("long_record")))
            m_replies.prepend("ok " + binaryAttribute("data", QByteArray(1100, 'L')));
    }

    void handle(Connection &c, const Line &line) override
    {
        if (line.command != QLatin1String("next") || line.value(QStringLiteral("pool")) != QLatin1String("local")) {
            c.send(
                makeLine(QStringLiteral("error"), { { QStringLiteral("reason"), QStringLiteral("unknown command") } }));
            return;
        }
        if (zqsim::closeAt(c, QStringLiteral("bil"), QStringLiteral("next")))
            return;
        if (m_answeredAhead) {
            m_answeredAhead = false;
            return;
        }
        c.send(nextReply(c));
        if (c.knobs().on(QStringLiteral("ahead"))) {
            c.send(nextReply(c));
            m_answeredAhead = true;
        }
    }

private:
    static QByteArray callReply(const QByteArray &record)
    {
        const QList<QByteArray> fields = record.split('\t');
        QList<QPair<QString, QString>> attrs;
        for (int i = 0; i < 11; ++i) {
            const QByteArray v = fields.value(i);
            if (v != "~")
                attrs.append({ QLatin1String(CallFields[i]), QString::fromUtf8(v) });
        }
        return makeLine(QStringLiteral("ok"), attrs);
    }

    QByteArray nextReply(Connection &c)
    {
        if (m_next < m_replies.size())
            return m_replies[m_next++];
        return c.knobs().text(QStringLiteral("end_reply"), QStringLiteral("end")).toUtf8();
    }

    QList<QByteArray> m_replies;
    int m_next = 0;
    bool m_answeredAhead = false;
};

} // namespace

ZQSIM_REGISTER_HANDLER("bil", BilHandler);
