// The simulator's own line handling, knobs and registries.
#include "sim_handler.h"

#include <algorithm>

namespace zqsim {

// An attribute that is present with an empty value gives the same result as a missing one; a
// caller that must tell them apart has to search attrs.
QString Line::value(const QString &key) const
{
    for (const auto &a : attrs)
        if (a.first == key)
            return a.second;
    return QString();
}

// Written independently of the product's parser on purpose: command up to the
// first blank, then name="value" pairs; anything else marks the line malformed.
Line parseLine(const QByteArray &raw)
{
    Line line;
    line.raw = raw;
    const QString s = QString::fromUtf8(raw);
    int i = 0;
    const int n = s.size();
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    const int start = i;
    while (i < n && s[i] != QLatin1Char(' '))
        ++i;
    line.command = s.mid(start, i - start);
    for (;;) {
        while (i < n && s[i] == QLatin1Char(' '))
            ++i;
        if (i >= n)
            break;
        const int eq = s.indexOf(QLatin1Char('='), i);
        // The quote must follow the equals sign directly. Attributes read before a malformed spot
        // stay in attrs, so a handler can see a partly filled line.
        if (eq < 0 || eq + 1 >= n || s[eq + 1] != QLatin1Char('"')) {
            line.malformed = true;
            break;
        }
        const QString key = s.mid(i, eq - i).trimmed();
        QString value;
        int j = eq + 2;
        bool closed = false;
        while (j < n) {
            const QChar ch = s[j];
            // A backslash as the very last character has no partner and is taken literally; the
            // value is then still open, so the line ends up malformed.
            if (ch == QLatin1Char('\\') && j + 1 < n) {
                const QChar e = s[j + 1];
                if (e == QLatin1Char('n'))
                    value += QLatin1Char('\n');
                else if (e == QLatin1Char('r'))
                    value += QLatin1Char('\r');
                else if (e == QLatin1Char('"') || e == QLatin1Char('\\'))
                    value += e;
                else {
                    // An unknown escape keeps both characters: \t stays a backslash and a t.
                    value += ch;
                    value += e;
                }
                j += 2;
                continue;
            }
            if (ch == QLatin1Char('"')) {
                closed = true;
                ++j;
                break;
            }
            value += ch;
            ++j;
        }
        if (!closed) {
            line.malformed = true;
            break;
        }
        // A repeated key keeps its first position and takes the newest value: a="1" b="2" a="3"
        // yields a=3, b=2.
        bool replaced = false;
        for (auto &a : line.attrs) {
            if (a.first == key) {
                a.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            line.attrs.append({ key, value });
        i = j;
    }
    return line;
}

// Inverse of the unescaping in parseLine. Escaping LF and CR matters most, because a raw LF inside
// a value would end the line early for the receiver.
QString quote(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar ch : value) {
        if (ch == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (ch == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (ch == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (ch == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += ch;
    }
    return out;
}

// Only values are escaped; the command and the keys go in as given, so they must not contain
// blanks, quotes or equals signs. Key k with value a"b gives k="a\"b".
QByteArray makeLine(const QString &command, const QList<QPair<QString, QString>> &attrs)
{
    QString s = command;
    for (const auto &a : attrs)
        s += QLatin1Char(' ') + a.first + QLatin1String("=\"") + quote(a.second) + QLatin1Char('"');
    return s.toUtf8();
}

// Splits at the first equals sign, so "a=b=c" stores b=c under a. A bare name is stored as "1",
// which makes it count as on and as the number 1. Names are trimmed but values are not, and a
// later item overrides an earlier one.
void Knobs::parse(const QString &text)
{
    for (const QString &item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            m_values.insert(item.trimmed(), QStringLiteral("1"));
        else
            m_values.insert(item.left(eq).trimmed(), item.mid(eq + 1));
    }
}

QString Knobs::text(const QString &name, const QString &fallback) const { return m_values.value(name, fallback); }

// An empty value, as in "crlf=", still counts as on.
bool Knobs::on(const QString &name) const
{
    if (!m_values.contains(name))
        return false;
    const QString v = m_values.value(name).toLower();
    return v != QLatin1String("0") && v != QLatin1String("off") && v != QLatin1String("false");
}

// An absent knob reads as an empty string, which fails to convert and so gives the fallback, just
// as text that is no number does.
double Knobs::number(const QString &name, double fallback) const
{
    bool ok = false;
    const double v = m_values.value(name).toDouble(&ok);
    return ok ? v : fallback;
}

namespace {
// The tables are function-local statics because the register macros run during static
// initialization, whose order across source files is unspecified; the first caller builds the
// table.
QHash<QString, HandlerFactory> &handlers()
{
    static QHash<QString, HandlerFactory> table;
    return table;
}
QHash<QString, PageFunction> &pages()
{
    static QHash<QString, PageFunction> table;
    return table;
}
} // namespace

// The constant result only gives the register macro something to initialize its static with.
// Registering a prefix again replaces the earlier factory.
bool registerHandler(const QString &prefix, HandlerFactory factory)
{
    handlers().insert(prefix, std::move(factory));
    return true;
}

QStringList registeredPrefixes()
{
    QStringList list = handlers().keys();
    // Equal lengths fall back to alphabetical order, since the hash returns its keys in no fixed
    // order.
    std::sort(list.begin(), list.end(),
        [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    return list;
}

// Calls the stored factory, so each call gives a fresh handler; an unknown prefix gives null.
std::unique_ptr<Handler> makeHandler(const QString &prefix)
{
    const auto it = handlers().constFind(prefix);
    return it == handlers().constEnd() ? nullptr : it.value()();
}

bool registerPage(const QString &path, PageFunction page)
{
    pages().insert(path, std::move(page));
    return true;
}

const QHash<QString, PageFunction> &registeredPages() { return pages(); }

} // namespace zqsim
