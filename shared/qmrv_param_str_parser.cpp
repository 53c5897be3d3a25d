#include "shared/qmrv_param_str_parser.h"

#include <QStringList>

namespace {
const QChar Blank = QLatin1Char(' ');
const QChar Quote = QLatin1Char('"');
const QChar Backslash = QLatin1Char('\\');
} // namespace

QmrvParamStrParser::QmrvParamStrParser(const QString &command)
    : m_command(command)
{
}

// Only U+0020 counts as a blank; tabs are ordinary characters.
void QmrvParamStrParser::skipBlanks()
{
    while (m_position < m_length && m_text.at(m_position) == Blank)
        ++m_position;
}

bool QmrvParamStrParser::parse(const QString &line)
{
    m_text = line;
    m_command.clear();
    m_length = m_text.size();
    if (m_text.endsWith(QLatin1Char('\n')))
        --m_length; // a carriage return before it stays part of the text
    m_position = 0;
    m_error = false;

    skipBlanks();
    if (m_position >= m_length) {
        m_error = true;
        return false;
    }
    const int start = m_position;
    while (m_position < m_length && m_text.at(m_position) != Blank)
        ++m_position;
    m_command = m_text.mid(start, m_position - start);

    QString key;
    QString value;
    for (;;) {
        const PairResult r = readPair(key, value);
        if (r == EndOfLine)
            break;
        if (r == MalformedPair) {
            m_error = true;
            break;
        }
        m_params.insert(key, value);
    }
    return !m_error;
}

QmrvParamStrParser::PairResult QmrvParamStrParser::readPair(QString &key, QString &value)
{
    key.clear();
    value.clear();
    skipBlanks();
    if (m_position >= m_length)
        return EndOfLine;
    // Key up to "=" or "|"; blanks inside are dropped.
    while (m_position < m_length) {
        const QChar ch = m_text.at(m_position);
        if (ch == QLatin1Char('=') || ch == QLatin1Char('|'))
            break;
        if (ch != Blank)
            key += ch;
        ++m_position;
    }
    // Whatever stands before the opening quote is skipped.
    while (m_position < m_length && m_text.at(m_position) != Quote)
        ++m_position;
    if (m_position >= m_length)
        return MalformedPair;
    ++m_position;
    value = QStringLiteral(""); // present but empty is not absent
    const QChar *chars = m_text.constData();
    while (m_position < m_length) {
        // Plain stretches are copied whole.
        int end = m_position;
        while (end < m_length && chars[end] != Backslash && chars[end] != Quote)
            ++end;
        value.append(chars + m_position, end - m_position);
        m_position = end;
        if (m_position >= m_length)
            break;
        const QChar ch = chars[m_position];
        if (ch == Backslash && m_position + 1 < m_length) {
            const QChar next = m_text.at(m_position + 1);
            QChar decoded;
            if (next == Quote || next == Backslash)
                decoded = next;
            else if (next == QLatin1Char('n'))
                decoded = QLatin1Char('\n');
            else if (next == QLatin1Char('r'))
                decoded = QLatin1Char('\r');
            if (!decoded.isNull()) {
                value += decoded;
                m_position += 2;
                continue;
            }
        } else if (ch == Quote) {
            ++m_position;
            return PairRead;
        }
        value += ch;
        ++m_position;
    }
    return MalformedPair; // unterminated value
}

QString QmrvParamStrParser::escape(const QString &value)
{
    QString out;
    out.reserve(value.size() + 4);
    for (const QChar ch : value) {
        switch (ch.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += ch;
        }
    }
    return out;
}

QString QmrvParamStrParser::toString() const
{
    QString out = m_command;
    for (auto it = m_params.constBegin(); it != m_params.constEnd(); ++it)
        out += Blank + it.key() + QLatin1String("=\"") + escape(it.value()) + Quote;
    return out;
}

bool QmrvParamStrParser::splitDispatched(
    const QByteArray &raw, QmrvParamStrParser *parsed, QString *field2, QString *field3)
{
    if (!raw.startsWith("||"))
        return false;
    QString text = QString::fromUtf8(raw);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1); // so that the fields never carry the line end
    const QStringList fields = text.split(QLatin1Char('|'));
    *field2 = fields.value(2);
    *field3 = fields.value(3);
    *parsed = QmrvParamStrParser();
    parsed->parse(fields.mid(4).join(QLatin1Char('|')));
    return true;
}
