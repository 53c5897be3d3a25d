// The text tokenizer.
#include "zqflash/core/itoken.h"

namespace zq::flash {

// Hands out a text field by field, with one cursor that Next and NextOfSet share, so calls to both
// can be mixed. The rest after the last separator is a field too, even when empty; it sets the
// cursor to -1, and later calls return nullopt.
iToken::iToken(const QByteArray &text)
    : m_text(text)
{
}

std::optional<QByteArray> iToken::Next(const QByteArray &separator)
{
    if (m_cursor < 0)
        return std::nullopt;
    // An empty separator takes the whole rest at once.
    const int at = separator.isEmpty() ? -1 : m_text.indexOf(separator, m_cursor);
    if (at < 0) {
        QByteArray last = m_text.mid(m_cursor);
        m_cursor = -1;
        return last;
    }
    QByteArray field = m_text.mid(m_cursor, at - m_cursor);
    m_cursor = at + separator.size();
    return field;
}

std::optional<QByteArray> iToken::NextOfSet(const QByteArray &characters)
{
    if (m_cursor < 0)
        return std::nullopt;
    for (int i = m_cursor; i < m_text.size(); ++i) {
        if (characters.contains(m_text.at(i))) {
            QByteArray field = m_text.mid(m_cursor, i - m_cursor);
            m_cursor = i + 1;
            return field;
        }
    }
    QByteArray last = m_text.mid(m_cursor);
    m_cursor = -1;
    return last;
}

} // namespace zq::flash
